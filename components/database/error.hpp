#pragma once
// DatabaseError: how every engine-layer operation fails. DatabaseCommandError: how every SQL and
// key-value command fails — a DatabaseError or one of the command layer's own failures. The user
// reads only `display()`; each variant has exactly one text.
//
// | DatabaseCommandError | text                                     |
// |----------------------|------------------------------------------|
// | NotConnected         | "Database not connected"                 |
// | Cancelled            | "Database connection has been cancelled" |
// | Database             | the DatabaseError's text                 |
// | Io                   | the I/O error's text (no prefix)         |
// | Message              | the text                                 |
//
// DatabaseError variants (the index is the variant's number) and their texts:
// Io "IO error: {}", TaskJoin "Run blocking task error: {}", InvalidDatabaseType
// "Invalid database type, NOTE: this error should not occur", TransactionOpen
// `transaction_open_text`; every other variant shows the
// carried engine error's own text or the client library's message as it is. Each engine client
// owns its failure type and its texts (sqlite/error.hpp, rqlite/error.hpp, ...); the layer carries
// it unchanged. A client's answer-limit failure becomes the layer's AnswerTooLarge, whichever
// client reported it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bigquery/error.hpp"
#include "clickhouse/error.hpp"
#include "cloudflare-d1/error.hpp"
#include "databend/error.hpp"
#include "databricks/error.hpp"
#include "duckdb/error.hpp"
#include "kvdb/error.hpp"
#include "pgsq/decode.hpp"
#include "pgsq/error.hpp"
#include "quenbase/error.hpp"
#include "r2sql/error.hpp"
#include "rqlite/error.hpp"
#include "sqlite/error.hpp"
#include "trino/error.hpp"
#include "workers-analytics-engine/error.hpp"

namespace tessalune::database {

// The clients' failures the layer's own code names unqualified.
using duckdb::DuckDbError;
using duckdb::DuckDbErrorKind;
using kvdb::CommandError;
using kvdb::CommandErrorKind;
using kvdb::KvError;
using kvdb::KvErrorKind;
using quenbase::QuenbaseError;
using quenbase::QuenbaseErrorKind;
using sqlite::SqliteError;
using sqlite::SqliteErrorKind;
using trino::TrinoError;
using trino::TrinoErrorKind;

enum class IoErrorKind : std::uint8_t { Other, NotFound, PermissionDenied, TimedOut, UnexpectedEof, InvalidData };

// A failed read or write of a file or socket, with its own text.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  [[nodiscard]] static IoError other(std::string message) { return {IoErrorKind::Other, std::move(message)}; }
  [[nodiscard]] const std::string& display() const noexcept { return message; }
};

enum class DatabaseErrorKind : std::uint8_t {
  Io,
  TaskJoin,
  Proxy,
  Postgres,
  PostgresDecode,
  MySql,
  MySqlValue,
  Sqlite,
  MsSql,
  LibSql,
  Rqlite,
  Quenbase,
  CloudflareD1,
  WorkersAnalyticsEngine,
  R2Sql,
  DuckDb,
  ClickHouse,
  Databend,
  BigQuery,
  Trino,
  Presto,
  Databricks,
  Kv,
  InvalidDatabaseType,
  AnswerTooLarge,
  TransactionOpen
};

// The refusal of a transaction of the program's own (a grid's or a designer's commit) while the
// window's session is inside one its user opened: run beside it, it would be joined to the
// user's work (and undone by their ROLLBACK) or would commit that work behind their back. The
// pages know this text and show their own words for it.
inline constexpr std::string_view transaction_open_text = "A transaction is open on this connection: COMMIT or ROLLBACK it first";

class DatabaseError {
 public:
  // A text carried as it is: a client library's message (MySQL, SQL Server, libSQL), a
  // MySQL value-conversion failure, a tunnel failure, a blocking task's join failure.
  struct Text {
    std::string text;
  };
  using Payload =
      std::variant<std::monostate, Text, IoError, pgsq::PgError, pgsq::PgDecodeError, SqliteError, rqlite::RqliteError,
                   QuenbaseError, cloudflare_d1::D1Error, workers_analytics_engine::WorkersAnalyticsEngineError,
                   r2sql::R2SqlError, DuckDbError, clickhouse::ClickHouseError, databend::DatabendClientError,
                   bigquery::BigQueryError, TrinoError, databricks::DatabricksError, KvError>;

  [[nodiscard]] static DatabaseError io(IoError e) { return {DatabaseErrorKind::Io, std::move(e)}; }
  [[nodiscard]] static DatabaseError task_join(std::string text) { return text_of(DatabaseErrorKind::TaskJoin, std::move(text)); }
  [[nodiscard]] static DatabaseError proxy(std::string tunnel_text) {
    return text_of(DatabaseErrorKind::Proxy, std::move(tunnel_text));
  }
  [[nodiscard]] static DatabaseError postgres(pgsq::PgError e) { return {DatabaseErrorKind::Postgres, std::move(e)}; }
  [[nodiscard]] static DatabaseError postgres_decode(pgsq::PgDecodeError e) {
    return {DatabaseErrorKind::PostgresDecode, std::move(e)};
  }
  [[nodiscard]] static DatabaseError mysql(std::string library_text) {
    return text_of(DatabaseErrorKind::MySql, std::move(library_text));
  }
  [[nodiscard]] static DatabaseError mysql_value(std::string text) {
    return text_of(DatabaseErrorKind::MySqlValue, std::move(text));
  }
  [[nodiscard]] static DatabaseError sqlite(SqliteError e) { return {DatabaseErrorKind::Sqlite, std::move(e)}; }
  [[nodiscard]] static DatabaseError mssql(std::string library_text) {
    return text_of(DatabaseErrorKind::MsSql, std::move(library_text));
  }
  [[nodiscard]] static DatabaseError libsql(std::string client_text) {
    return text_of(DatabaseErrorKind::LibSql, std::move(client_text));
  }
  [[nodiscard]] static DatabaseError rqlite(rqlite::RqliteError e);
  [[nodiscard]] static DatabaseError quenbase(QuenbaseError e) { return {DatabaseErrorKind::Quenbase, std::move(e)}; }
  [[nodiscard]] static DatabaseError d1(cloudflare_d1::D1Error e);
  [[nodiscard]] static DatabaseError workers_analytics_engine(workers_analytics_engine::WorkersAnalyticsEngineError e) {
    return {DatabaseErrorKind::WorkersAnalyticsEngine, std::move(e)};
  }
  [[nodiscard]] static DatabaseError r2sql(r2sql::R2SqlError e) { return {DatabaseErrorKind::R2Sql, std::move(e)}; }
  [[nodiscard]] static DatabaseError duckdb(DuckDbError e) { return {DatabaseErrorKind::DuckDb, std::move(e)}; }
  [[nodiscard]] static DatabaseError clickhouse(clickhouse::ClickHouseError e);
  [[nodiscard]] static DatabaseError databend(databend::DatabendClientError e);
  [[nodiscard]] static DatabaseError bigquery(bigquery::BigQueryError e);
  [[nodiscard]] static DatabaseError trino(TrinoError e) { return {DatabaseErrorKind::Trino, std::move(e)}; }
  // Presto is served by the Trino client: the same failure, told apart by its kind.
  [[nodiscard]] static DatabaseError presto(TrinoError e) { return {DatabaseErrorKind::Presto, std::move(e)}; }
  [[nodiscard]] static DatabaseError databricks(databricks::DatabricksError e);
  [[nodiscard]] static DatabaseError kv(KvError e) { return {DatabaseErrorKind::Kv, std::move(e)}; }
  // A result that outgrew the answer memory limit (results/limit.hpp); the text names the limit.
  [[nodiscard]] static DatabaseError answer_too_large(std::string text) {
    return text_of(DatabaseErrorKind::AnswerTooLarge, std::move(text));
  }
  [[nodiscard]] static DatabaseError transaction_open() { return {DatabaseErrorKind::TransactionOpen, std::monostate{}}; }
  [[nodiscard]] static DatabaseError invalid_database_type() {
    return {DatabaseErrorKind::InvalidDatabaseType, std::monostate{}};
  }

  [[nodiscard]] DatabaseErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
  [[nodiscard]] std::string display() const;

 private:
  DatabaseError(DatabaseErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  // A client's failure carried as it is, except its answer-limit failure (error.cpp).
  template <class ClientError>
  static DatabaseError carried(DatabaseErrorKind kind, ClientError e);
  static DatabaseError text_of(DatabaseErrorKind kind, std::string text) { return {kind, Text{std::move(text)}}; }

  DatabaseErrorKind kind_;
  Payload payload_;
};

enum class DatabaseCommandErrorKind : std::uint8_t { NotConnected, Cancelled, Database, Io, Message };

class DatabaseCommandError {
 public:
  [[nodiscard]] static DatabaseCommandError not_connected() { return {DatabaseCommandErrorKind::NotConnected, {}}; }
  [[nodiscard]] static DatabaseCommandError cancelled() { return {DatabaseCommandErrorKind::Cancelled, {}}; }
  [[nodiscard]] static DatabaseCommandError io(IoError e) { return {DatabaseCommandErrorKind::Io, std::move(e)}; }
  [[nodiscard]] static DatabaseCommandError message(std::string text) {
    return {DatabaseCommandErrorKind::Message, std::move(text)};
  }
  // Every engine failure passes through a command as this variant.
  DatabaseCommandError(DatabaseError e) : kind_(DatabaseCommandErrorKind::Database), payload_(std::move(e)) {}

  [[nodiscard]] DatabaseCommandErrorKind kind() const noexcept { return kind_; }
  // The carried engine failure, for the Database variant.
  [[nodiscard]] const DatabaseError* database() const noexcept { return std::get_if<DatabaseError>(&payload_); }
  [[nodiscard]] std::string display() const;

 private:
  using Payload = std::variant<std::monostate, DatabaseError, IoError, std::string>;
  DatabaseCommandError(DatabaseCommandErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  DatabaseCommandErrorKind kind_;
  Payload payload_;
};

// The command's error result: a JSON string value holding exactly the display text.
[[nodiscard]] std::string database_command_error_to_string(DatabaseCommandError error);

}  // namespace tessalune::database

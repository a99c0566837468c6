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
// "Invalid database type, NOTE: this error should not occur"; every other variant shows the
// carried engine error's own text (engine_errors.hpp, pgsq/error.hpp, pgsq/decode.hpp) or the
// client library's message as it is.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "database/engine_errors.hpp"
#include "pgsq/decode.hpp"
#include "pgsq/error.hpp"

namespace tessalune::database {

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
  AnswerTooLarge
};

class DatabaseError {
 public:
  // A text carried as it is: a client library's message (MySQL, SQL Server, libSQL), a
  // MySQL value-conversion failure, a tunnel failure, a blocking task's join failure.
  struct Text {
    std::string text;
  };
  using Payload = std::variant<std::monostate, Text, IoError, pgsq::PgError, pgsq::PgDecodeError, SqliteError, RqliteError,
                               QuenbaseError, CloudflareError, DuckDbError, ClickHouseError, DatabendClientError, BigQueryError,
                               TrinoError, DatabricksError, KvError>;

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
  [[nodiscard]] static DatabaseError rqlite(RqliteError e) { return {DatabaseErrorKind::Rqlite, std::move(e)}; }
  [[nodiscard]] static DatabaseError quenbase(QuenbaseError e) { return {DatabaseErrorKind::Quenbase, std::move(e)}; }
  // The variant follows the error's own API (D1, Workers Analytics Engine or R2 SQL).
  [[nodiscard]] static DatabaseError cloudflare(CloudflareError e);
  [[nodiscard]] static DatabaseError duckdb(DuckDbError e) { return {DatabaseErrorKind::DuckDb, std::move(e)}; }
  [[nodiscard]] static DatabaseError clickhouse(ClickHouseError e) { return {DatabaseErrorKind::ClickHouse, std::move(e)}; }
  [[nodiscard]] static DatabaseError databend(DatabendClientError e) { return {DatabaseErrorKind::Databend, std::move(e)}; }
  [[nodiscard]] static DatabaseError bigquery(BigQueryError e) { return {DatabaseErrorKind::BigQuery, std::move(e)}; }
  [[nodiscard]] static DatabaseError trino(TrinoError e) { return {DatabaseErrorKind::Trino, std::move(e)}; }
  [[nodiscard]] static DatabaseError presto(PrestoError e) { return {DatabaseErrorKind::Presto, std::move(e)}; }
  [[nodiscard]] static DatabaseError databricks(DatabricksError e) { return {DatabaseErrorKind::Databricks, std::move(e)}; }
  [[nodiscard]] static DatabaseError kv(KvError e) { return {DatabaseErrorKind::Kv, std::move(e)}; }
  // A result that outgrew the answer memory limit (results/limit.hpp); the text names the limit.
  [[nodiscard]] static DatabaseError answer_too_large(std::string text) {
    return text_of(DatabaseErrorKind::AnswerTooLarge, std::move(text));
  }
  [[nodiscard]] static DatabaseError invalid_database_type() {
    return {DatabaseErrorKind::InvalidDatabaseType, std::monostate{}};
  }

  [[nodiscard]] DatabaseErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
  [[nodiscard]] std::string display() const;

 private:
  DatabaseError(DatabaseErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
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

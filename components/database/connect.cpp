#include "database/connect.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "duckdb/adapter.hpp"
#include "sqlite/adapter.hpp"

namespace tessalune::database {

namespace {

// What a kind without an engine client in this build answers.
DatabaseError not_available(const config::ConnectionConfig& config) {
  return DatabaseError::io(IoError::other(fmt::format("{} connections are not available", config::connection_tag(config))));
}

// The settings of the three PostgreSQL-protocol kinds, or none for any other kind.
std::optional<Result<PgClientSettings, pgsq::PgError>> postgres_settings(config::ConnectionConfig& config) {
  using config::DatabaseKind;
  using config::kind_index;
  constexpr auto postgres = kind_index(DatabaseKind::Postgres), cockroach = kind_index(DatabaseKind::CockroachDb),
                 questdb = kind_index(DatabaseKind::QuestDb);
  switch (config.index()) {
    case postgres: return postgres_tls_connector_from_pem(std::move(std::get<postgres>(config)), postgres_default_port);
    case cockroach: return postgres_tls_connector_from_pem(std::move(std::get<cockroach>(config)), cockroachdb_default_port);
    case questdb: return questdb_client_config(std::move(std::get<questdb>(config)));
    default: return std::nullopt;
  }
}

constexpr std::size_t sqlite_index = config::kind_index(config::DatabaseKind::Sqlite);
constexpr std::size_t sqlcipher_index = config::kind_index(config::DatabaseKind::SqlCipher);
constexpr std::size_t duckdb_index = config::kind_index(config::DatabaseKind::DuckDb);

// SQLite, SQLCipher and DuckDB: files opened through a loaded driver.
bool is_file_kind(const config::ConnectionConfig& config) {
  return config::kind_row(config.index()).reach == config::Reach::File;
}

// The drivers come from the user's configuration folder and the program's driver origin. The
// source is a named local: g++ 12 frees a defaulted coroutine argument's strings wrongly.
Task<Result<DatabaseConnection, DatabaseError>> file_connect(config::ConnectionConfig config) {
  dylib::DriverSource source;
  if (auto* plain = std::get_if<sqlite_index>(&config)) {
    auto opened = co_await sqlite::sqlite_kind_connect(std::move(*plain), std::move(source));
    if (!opened) co_return Unexpected(std::move(opened.error()));
    co_return DatabaseConnection(std::move(*opened));
  }
  if (auto* keyed = std::get_if<sqlcipher_index>(&config)) {
    auto opened = co_await sqlite::sqlcipher_kind_connect(std::move(*keyed), std::move(source));
    if (!opened) co_return Unexpected(std::move(opened.error()));
    co_return DatabaseConnection(std::move(*opened));
  }
  auto opened = co_await duckdb::duckdb_kind_connect(std::move(std::get<duckdb_index>(config)), std::move(source));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return DatabaseConnection(std::move(*opened));
}

// "SQLite version: ...", "SQLite: ...\nSQLCipher: ..." or "DuckDB version: ...".
Task<Result<std::string, DatabaseError>> file_test(config::ConnectionConfig config) {
  dylib::DriverSource source;
  if (auto* plain = std::get_if<sqlite_index>(&config))
    co_return co_await sqlite::sqlite_kind_test(std::move(*plain), std::move(source));
  if (auto* keyed = std::get_if<sqlcipher_index>(&config))
    co_return co_await sqlite::sqlcipher_kind_test(std::move(*keyed), std::move(source));
  co_return co_await duckdb::duckdb_kind_test(std::move(std::get<duckdb_index>(config)), std::move(source));
}

}  // namespace

Task<Result<std::string, DatabaseError>> postgres_server_version(PgClientSettings settings) {
  auto opened = co_await postgres_connect(std::move(settings));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto rows = co_await postgres_select(std::move(*opened), "SELECT version();");
  if (!rows) co_return Unexpected(std::move(rows.error()));
  co_return first_cell_text(std::move(*rows));
}

Task<Result<DatabaseConnection, DatabaseError>> database_connect(config::ConnectionConfig config) {
  if (is_file_kind(config)) co_return co_await file_connect(std::move(config));
  if (mysql_arm_serves(config)) {
    auto opened = co_await mysql_arm_connect(std::move(config));
    if (!opened) co_return Unexpected(std::move(opened.error()));
    co_return DatabaseConnection(std::move(*opened));
  }
  if (mssql_arm_serves(config)) {
    auto opened = co_await mssql_arm_connect(std::move(config));
    if (!opened) co_return Unexpected(std::move(opened.error()));
    co_return DatabaseConnection(std::move(*opened));
  }
  auto settings = postgres_settings(config);
  if (!settings) co_return Unexpected(not_available(config));
  if (!*settings) co_return Unexpected(DatabaseError::postgres(std::move(settings->error())));
  auto opened = co_await postgres_connect(std::move(**settings));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return DatabaseConnection(std::move(*opened));
}

Task<Result<std::optional<std::string>, DatabaseError>> database_test(config::ConnectionConfig config) {
  if (is_file_kind(config)) {
    auto answer = co_await file_test(std::move(config));
    if (!answer) co_return Unexpected(std::move(answer.error()));
    co_return std::optional<std::string>(std::move(*answer));
  }
  if (mysql_arm_serves(config)) co_return co_await mysql_arm_test(std::move(config));
  if (mssql_arm_serves(config)) co_return co_await mssql_arm_test(std::move(config));
  auto settings = postgres_settings(config);
  if (!settings) co_return Unexpected(not_available(config));
  // A settings fault (bad PEM) is reported before any connection is attempted.
  if (!*settings) co_return Unexpected(DatabaseError::postgres(std::move(settings->error())));
  auto version = co_await postgres_server_version(std::move(**settings));
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return std::optional<std::string>(std::move(*version));
}

}  // namespace tessalune::database

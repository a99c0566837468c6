#include "database/connect.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace tessalune::database {

Task<Result<Rows, DatabaseError>> postgres_select(PostgresConnection connection, std::string sql);

namespace {

// What a kind without an engine client in this build answers.
DatabaseError not_available(const config::ConnectionConfig& config) {
  return DatabaseError::io(IoError::other(fmt::format("{} connections are not available", config::connection_tag(config))));
}

Task<Result<PostgresConnection, DatabaseError>> postgres_open(PgClientSettings settings) {
  if (settings.proxy) co_return Unexpected(DatabaseError::proxy("SSH tunnels are not available"));
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = co_await pgsq::pg_connect(executor, std::move(settings.client));
  if (!client) co_return Unexpected(DatabaseError::postgres(std::move(client.error())));
  co_return PostgresConnection{std::make_shared<PostgresSession>(std::move(*client))};
}

// The settings of the three PostgreSQL-protocol kinds, or none for any other kind.
std::optional<Result<PgClientSettings, pgsq::PgError>> postgres_settings(config::ConnectionConfig& config) {
  switch (config.index()) {
    case 2: return postgres_client_config(std::move(std::get<2>(config)), postgres_default_port);
    case 3: return postgres_client_config(std::move(std::get<3>(config)), cockroachdb_default_port);
    case 4: return questdb_client_config(std::move(std::get<4>(config)));
    default: return std::nullopt;
  }
}

}  // namespace

Task<Result<std::string, DatabaseError>> postgres_server_version(PgClientSettings settings) {
  auto opened = co_await postgres_open(std::move(settings));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto rows = co_await postgres_select(std::move(*opened), "SELECT version();");
  if (!rows) co_return Unexpected(std::move(rows.error()));
  co_return first_cell_text(std::move(*rows));
}

Task<Result<DatabaseConnection, DatabaseError>> database_connect(config::ConnectionConfig config) {
  auto settings = postgres_settings(config);
  if (!settings) co_return Unexpected(not_available(config));
  if (!*settings) co_return Unexpected(DatabaseError::postgres(std::move(settings->error())));
  auto opened = co_await postgres_open(std::move(**settings));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return DatabaseConnection(std::move(*opened));
}

Task<Result<std::optional<std::string>, DatabaseError>> database_test(config::ConnectionConfig config) {
  auto settings = postgres_settings(config);
  if (!settings) co_return Unexpected(not_available(config));
  // A settings fault (bad PEM) is reported before any connection is attempted.
  if (!*settings) co_return Unexpected(DatabaseError::postgres(std::move(settings->error())));
  auto version = co_await postgres_server_version(std::move(**settings));
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return std::optional<std::string>(std::move(*version));
}

}  // namespace tessalune::database

// The rqlite arm: the configuration becomes the client's settings.
#include "database/rqlite_arm.hpp"

#include <fmt/format.h>

#include "proxy/lib.hpp"

namespace tessalune::database {

namespace {

// The client settings of a configuration: "localhost" and 4001 when absent, credentials when
// either half is set (the other then empty), the tunnel's connector when one is configured.
rqlite::RqliteClientSettings rqlite_client_config(config::RqliteConfig config) {
  rqlite::RqliteClientSettings s;
  s.host = config.host ? std::move(*config.host) : std::string("localhost");
  s.port = config.port ? *config.port : config::kind_row(config::DatabaseKind::Rqlite).default_port;
  s.plain_http = !config.https;
  s.certificate_check_off = config.allow_invalid_certs;
  if (config.user || config.password)
    s.credentials.emplace(config.user.value_or(std::string()), config.password.value_or(std::string()));
  if (config.proxy) s.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(std::move(*config.proxy)));
  return s;
}

}  // namespace

Result<rqlite::RqliteClient, DatabaseError> RqliteFamily::open(config::ConnectionConfig config,
                                                               boost::asio::any_io_executor executor) {
  auto settings = rqlite_client_config(std::move(std::get<config::kind_index(config::DatabaseKind::Rqlite)>(config)));
  auto client = rqlite::rqlite_client_new(std::move(settings), std::move(executor));
  if (!client) return Unexpected(DatabaseError::rqlite(std::move(client.error())));
  return std::move(*client);
}

Task<Result<std::optional<std::string>, DatabaseError>> RqliteFamily::version(rqlite::RqliteClient client) {
  auto status = co_await rqlite::rqlite_status(std::move(client));
  if (!status) co_return Unexpected(DatabaseError::rqlite(std::move(status.error())));
  co_return std::optional<std::string>(
      fmt::format("rqlite: {}, SQLite: v{}", status->build.version, status->store.sqlite3.version));
}

}  // namespace tessalune::database

#include "database/settings.hpp"

#include <utility>

namespace tessalune::database {
namespace {

struct HttpEngineDefaults {
  std::string_view user;
  std::uint16_t http_port;
  std::uint16_t https_port;
};

template <class Config>
HttpEngineClientSettings http_engine_settings(Config config, HttpEngineDefaults defaults) {
  HttpEngineClientSettings out;
  // Only an empty text takes the default; a text of blanks is the user's own.
  out.host = config.host.empty() ? std::string("localhost") : std::move(config.host);
  out.user = config.user.empty() ? std::string(defaults.user) : std::move(config.user);
  out.password = std::move(config.password);
  out.database = config.database.empty() ? std::string("default") : std::move(config.database);
  out.proxy = std::move(config.proxy);
  out.protocol = config.protocol;
  out.port = config.port.value_or(config.protocol == config::HttpProtocol::https ? defaults.https_port : defaults.http_port);
  return out;
}

pgsq::PostgresTlsMode tls_mode(config::PostgresTlsMode mode) {
  // The two enumerations list the same modes in the same order.
  return static_cast<pgsq::PostgresTlsMode>(static_cast<std::uint8_t>(mode));
}

// The client identity (from cert and key, only when both are there) is built before the extra
// root, so a configuration with both faults reports the client certificate.
Result<PgClientSettings, pgsq::PgError> with_tls(pgsq::PgConfig client, const config::PostgresTlsConfig& tls,
                                                 std::optional<config::ProxyConfig> proxy) {
  client.tls_mode = tls_mode(tls.mode);
  auto material = pgsq::pg_config_with_pem(std::move(client), tls.config.cert, tls.config.key, tls.config.ca);
  if (!material) return Unexpected(std::move(material.error()));
  return PgClientSettings{std::move(*material), std::move(proxy)};
}

}  // namespace

ClickHouseClientSettings clickhouse_client_config(config::ClickHouseConfig config) {
  return http_engine_settings(std::move(config), {"default", 8123, 8443});
}

DatabendClientSettings databend_client_config(config::DatabendConfig config) {
  return http_engine_settings(std::move(config), {"root", 8000, 443});
}

MsSqlClientSetup mssql_client_config(config::MsSqlConfig config) {
  MsSqlClientSetup out;
  auto& s = out.settings;
  s.host = config.host ? std::move(*config.host) : std::string("localhost");
  s.port = config.port;
  s.auth = std::move(config.auth);
  s.readonly_intent = config.readonly;
  s.database = std::move(config.database);
  out.initial = std::move(config.initial);
  return out;
}

Result<PgClientSettings, pgsq::PgError> postgres_client_config(config::PostgresConfig config, std::uint16_t fallback_port) {
  pgsq::PgConfig client = pgsq::pg_config_default();
  client.host = config.host ? std::move(*config.host) : std::string("localhost");
  client.port = config.port.value_or(fallback_port);
  client.user = std::move(config.user);
  client.password = std::move(config.password);
  client.database = std::move(config.database);
  client.initial = std::move(config.initial);
  // A read-only connection is read-only at the server, after every reconnect too.
  client.read_only = config.readonly;
  return with_tls(std::move(client), config.tls, std::move(config.proxy));
}

Result<PgClientSettings, pgsq::PgError> questdb_client_config(config::QuestDbConfig config) {
  pgsq::PgConfig client = pgsq::pg_config_default();
  client.host = config.host ? std::move(*config.host) : std::string("localhost");
  client.port = config.port.value_or(questdb_default_port);
  client.user = std::move(config.user);
  client.password = std::move(config.password);
  client.database.clear();
  client.application_name = std::string(application_name);
  return with_tls(std::move(client), config.tls, std::move(config.proxy));
}

}  // namespace tessalune::database

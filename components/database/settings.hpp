#pragma once
// Per-kind client settings, built from a connection configuration with the kind's defaults. The
// connect and test operations use the same builders, so a configuration tests with exactly the
// values it connects with. Defaults fill only absent (or, where said, empty) values; a
// configured port always wins.
//
// | kind        | host default          | user      | database  | port (none configured)    |
// |-------------|-----------------------|-----------|-----------|---------------------------|
// | ClickHouse  | "localhost" if empty  | "default" | "default" | 8123 http, 8443 https     |
// | Databend    | "localhost" if empty  | "root"    | "default" | 8000 http, 443 https      |
// | SQL Server  | "localhost" if absent | login     | as given  | unset (the library's 1433)|
// | PostgreSQL  | "localhost" if absent | as given  | as given  | 5432                      |
// | CockroachDB | "localhost" if absent | as given  | as given  | 26257                     |
// | QuestDB     | "localhost" if absent | as given  | ""        | 8812                      |
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "config/kinds.hpp"
#include "config/records.hpp"
#include "core/result.hpp"
#include "pgsq/config.hpp"
#include "pgsq/error.hpp"

namespace tessalune::database {

// The application name that SQL Server and QuestDB logins report to the server.
inline constexpr std::string_view application_name = "Tessalune";

inline constexpr std::uint16_t postgres_default_port = config::kind_row(config::DatabaseKind::Postgres).default_port;
inline constexpr std::uint16_t cockroachdb_default_port = config::kind_row(config::DatabaseKind::CockroachDb).default_port;
inline constexpr std::uint16_t questdb_default_port = config::kind_row(config::DatabaseKind::QuestDb).default_port;

// The settings of the ClickHouse and Databend HTTP clients. `readonly` is not carried.
struct HttpEngineClientSettings {
  std::string host;  // never empty
  std::string user;
  std::string password;  // as configured, empty included
  std::string database;
  std::optional<config::ProxyConfig> proxy;
  std::uint16_t port = 0;  // always set
  config::HttpProtocol protocol = config::HttpProtocol::http;
  friend bool operator==(const HttpEngineClientSettings&, const HttpEngineClientSettings&) = default;
};
using ClickHouseClientSettings = HttpEngineClientSettings;
using DatabendClientSettings = HttpEngineClientSettings;

[[nodiscard]] ClickHouseClientSettings clickhouse_client_config(config::ClickHouseConfig config);
[[nodiscard]] DatabendClientSettings databend_client_config(config::DatabendConfig config);

// TDS pre-login encryption values; the login asks for ENCRYPT_ON.
enum class MsSqlEncryption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };

struct MsSqlClientSettings {
  std::string host;
  std::optional<std::uint16_t> port;  // unset: the library's default, 1433
  std::string database;
  std::optional<std::string> instance_name;  // never set
  std::string application_name{database::application_name};
  config::MsSqlAuthConfig auth;
  MsSqlEncryption encryption = MsSqlEncryption::On;
  bool trust_server_certificate = false;  // the server's certificate must verify
  bool readonly_intent = false;
  friend bool operator==(const MsSqlClientSettings&, const MsSqlClientSettings&) = default;
};

// The SQL Server settings and, beside them, the configured initial statement.
struct MsSqlClientSetup {
  MsSqlClientSettings settings;
  std::optional<std::string> initial;
};
[[nodiscard]] MsSqlClientSetup mssql_client_config(config::MsSqlConfig config);

// The PostgreSQL client's settings and the configured tunnel, which connect opens before the
// session (the client takes an open tunnel, not its configuration).
struct PgClientSettings {
  pgsq::PgConfig client;
  std::optional<config::ProxyConfig> proxy;
};

// PostgreSQL and CockroachDB: the configured port, else `fallback_port`; TLS material from PEM.
[[nodiscard]] Result<PgClientSettings, pgsq::PgError> postgres_client_config(config::PostgresConfig config,
                                                                             std::uint16_t fallback_port);
// QuestDB: port 8812 by default, an empty database, the application name; TLS material from PEM.
[[nodiscard]] Result<PgClientSettings, pgsq::PgError> questdb_client_config(config::QuestDbConfig config);

}  // namespace tessalune::database

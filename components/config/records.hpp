#pragma once
// The options records of the 25 connection kinds and the records nested in them.
//
// Every record is plain data: it owns its texts and nested records by value, so copying one
// copies it deeply. Members are listed in declaration order, which is the order the writer
// emits, the order of a record's array form and the order in which missing required keys are
// reported. Their JSON forms are declared as tables in records.cpp; reading and writing are the
// JSON component's (json/record.hpp), reached through `json_kind` below.
//
// Conventions: std::optional is an optional member (absent or null reads as none, none is
// written as null); a member with a default initializer marked "defaulted" takes it when absent;
// every other member is required. Ports are unsigned 16-bit numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::config {

using Port = std::optional<std::uint16_t>;

// ---- SSH tunnel ---------------------------------------------------------------------------

struct SshPasswordAuth {
  std::string password;
  friend bool operator==(const SshPasswordAuth&, const SshPasswordAuth&) = default;
};
struct SshKeyAuth {
  std::string key;                      // the private key's text, not a file name
  std::optional<std::string> password;  // passphrase of an encrypted key
  friend bool operator==(const SshKeyAuth&, const SshKeyAuth&) = default;
};
struct SshAgentAuth {
  std::optional<std::string> agent_endpoint;  // none: the tunnel's default agent
  friend bool operator==(const SshAgentAuth&, const SshAgentAuth&) = default;
};
// Variants "password", "key", "agent".
using SshAuth = std::variant<SshPasswordAuth, SshKeyAuth, SshAgentAuth>;

struct SshProxyConfig {
  std::string host;
  Port port;  // none: 22
  std::string user;
  SshAuth auth;
  friend bool operator==(const SshProxyConfig&, const SshProxyConfig&) = default;
};
// One variant, "ssh".
using ProxyConfig = std::variant<SshProxyConfig>;

// ---- TLS ----------------------------------------------------------------------------------

// PEM texts; each optional. What they mean depends on the record that nests them.
struct TlsConfig {
  std::optional<std::string> cert;
  std::optional<std::string> key;
  std::optional<std::string> ca;
  friend bool operator==(const TlsConfig&, const TlsConfig&) = default;
};

enum class PostgresTlsMode : std::uint8_t { Disabled, Allow, Preferred, Required, VerifyCa, VerifyFull };
struct PostgresTlsConfig {
  PostgresTlsMode mode = PostgresTlsMode::Disabled;
  TlsConfig config;
  friend bool operator==(const PostgresTlsConfig&, const PostgresTlsConfig&) = default;
};

// Read from exactly these three names; any other is refused with the names that exist.
enum class MySqlTlsMode : std::uint8_t { Required, RequiredVerify, Disabled };
struct MySqlTlsConfig {
  MySqlTlsMode mode = MySqlTlsMode::Disabled;
  TlsConfig config;
  friend bool operator==(const MySqlTlsConfig&, const MySqlTlsConfig&) = default;
};

struct RedisTlsConfig {
  bool enabled = false;
  bool insecure = false;  // certificate verification off
  TlsConfig config;
  friend bool operator==(const RedisTlsConfig&, const RedisTlsConfig&) = default;
};

// ---- PostgreSQL family --------------------------------------------------------------------

struct PostgresConfig {
  std::optional<std::string> host;
  Port port;
  std::string user;
  std::string password;
  std::string database;
  bool readonly = false;  // defaulted
  std::optional<std::string> initial;
  PostgresTlsConfig tls;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const PostgresConfig&, const PostgresConfig&) = default;
};

enum class QuestDbProtocol : std::uint8_t { pgwire };
struct QuestDbConfig {
  QuestDbProtocol protocol = QuestDbProtocol::pgwire;
  std::optional<std::string> host;
  Port port;
  std::string user;
  std::string password;
  bool readonly = false;  // defaulted
  PostgresTlsConfig tls;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const QuestDbConfig&, const QuestDbConfig&) = default;
};

// ---- MySQL family and SQL Server ----------------------------------------------------------

struct MySqlConfig {
  std::optional<std::string> host;
  Port port;
  std::string user;
  std::optional<std::string> password;
  std::optional<std::string> database;
  bool readonly = false;  // defaulted
  std::optional<std::string> initial;
  MySqlTlsConfig tls;  // defaulted: Disabled, no certificates
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const MySqlConfig&, const MySqlConfig&) = default;
};

struct ManticoreSearchConfig {
  std::optional<std::string> host;
  Port port;
  bool readonly = false;
  std::optional<std::string> initial;
  MySqlTlsConfig tls;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const ManticoreSearchConfig&, const ManticoreSearchConfig&) = default;
};

struct MsSqlServerAuth {
  std::string user;
  std::string password;
  friend bool operator==(const MsSqlServerAuth&, const MsSqlServerAuth&) = default;
};
struct MsSqlIntegratedAuth {
  friend bool operator==(const MsSqlIntegratedAuth&, const MsSqlIntegratedAuth&) = default;
};
// Variants "sqlserver", "integrated" (a unit variant).
using MsSqlAuthConfig = std::variant<MsSqlServerAuth, MsSqlIntegratedAuth>;

struct MsSqlConfig {
  std::optional<std::string> host;
  Port port;
  MsSqlAuthConfig auth;
  std::string database;
  bool readonly = false;  // defaulted
  std::optional<std::string> initial;
  friend bool operator==(const MsSqlConfig&, const MsSqlConfig&) = default;
};

// ---- HTTP and cloud engines ---------------------------------------------------------------

enum class HttpProtocol : std::uint8_t { http, https };

struct ClickHouseConfig {
  HttpProtocol protocol = HttpProtocol::http;
  std::string host;
  Port port;
  std::string user;
  std::string password;
  std::string database;
  bool readonly = false;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const ClickHouseConfig&, const ClickHouseConfig&) = default;
};
// The same keys as ClickHouseConfig; a type of its own so the kinds stay apart.
struct DatabendConfig {
  HttpProtocol protocol = HttpProtocol::http;
  std::string host;
  Port port;
  std::string user;
  std::string password;
  std::string database;
  bool readonly = false;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const DatabendConfig&, const DatabendConfig&) = default;
};

struct BigQueryJsonKey {
  std::optional<std::string> content;  // a service-account key as JSON text
  friend bool operator==(const BigQueryJsonKey&, const BigQueryJsonKey&) = default;
};
// One variant, "jsonkey".
using BigQueryAuth = std::variant<BigQueryJsonKey>;

struct BigQueryConfig {
  std::optional<std::string> project_id;
  std::optional<std::string> dataset;
  BigQueryAuth auth;
  bool readonly = false;
  friend bool operator==(const BigQueryConfig&, const BigQueryConfig&) = default;
};

// Trino and Presto authenticate alike but keep enums of their own; the engine tag parameter
// makes the alternatives distinct types.
struct TrinoEngine;
struct PrestoEngine;
template <class Engine>
struct NoAuth {
  friend bool operator==(const NoAuth&, const NoAuth&) = default;
};
template <class Engine>
struct PasswordAuth {
  std::string password;
  friend bool operator==(const PasswordAuth&, const PasswordAuth&) = default;
};
template <class Engine>
struct JwtAuth {
  std::string token;
  friend bool operator==(const JwtAuth&, const JwtAuth&) = default;
};
// Variants "none" (unit), "password", "jwt".
using TrinoAuth = std::variant<NoAuth<TrinoEngine>, PasswordAuth<TrinoEngine>, JwtAuth<TrinoEngine>>;
using PrestoAuth = std::variant<NoAuth<PrestoEngine>, PasswordAuth<PrestoEngine>, JwtAuth<PrestoEngine>>;

template <class Auth>
struct CoordinatorConfig {
  HttpProtocol protocol = HttpProtocol::http;
  std::string host;
  Port port;
  std::string user;
  Auth auth;
  std::string catalog;
  std::string schema;
  bool allow_invalid_certs = false;
  bool readonly = false;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const CoordinatorConfig&, const CoordinatorConfig&) = default;
};
using TrinoConfig = CoordinatorConfig<TrinoAuth>;
using PrestoConfig = CoordinatorConfig<PrestoAuth>;

struct DatabricksToken {
  std::string token;
  friend bool operator==(const DatabricksToken&, const DatabricksToken&) = default;
};
// One variant, "token".
using DatabricksAuth = std::variant<DatabricksToken>;

struct DatabricksConfig {
  HttpProtocol protocol = HttpProtocol::http;
  std::string host;
  Port port;
  std::string http_path;
  DatabricksAuth auth;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  bool allow_invalid_certs = false;
  bool readonly = false;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const DatabricksConfig&, const DatabricksConfig&) = default;
};

struct CloudflareD1Config {
  std::string account_id;
  std::string database_id;
  std::string api_token;
  std::optional<std::string> api_origin;  // replaces the Cloudflare API origin when set
  bool readonly = false;
  friend bool operator==(const CloudflareD1Config&, const CloudflareD1Config&) = default;
};

struct WorkersAnalyticsEngineConfig {
  std::string account_id;
  std::string api_token;
  bool readonly = false;
  friend bool operator==(const WorkersAnalyticsEngineConfig&, const WorkersAnalyticsEngineConfig&) = default;
};

struct R2SqlConfig {
  std::string account_id;
  std::string bucket_name;
  std::string api_token;
  bool readonly = false;
  friend bool operator==(const R2SqlConfig&, const R2SqlConfig&) = default;
};

// ---- files, embedded engines, SQLite-family servers and stores ----------------------------

struct SqliteConfig {
  std::string path;
  bool readonly = false;  // required
  std::optional<std::string> initial;
  friend bool operator==(const SqliteConfig&, const SqliteConfig&) = default;
};
struct DuckDbConfig {
  std::string path;
  bool readonly = false;  // defaulted
  std::optional<std::string> initial;
  friend bool operator==(const DuckDbConfig&, const DuckDbConfig&) = default;
};

struct SqlCipherConfig {
  std::string path;
  bool readonly = false;
  std::string key;
  std::optional<std::string> initial;
  friend bool operator==(const SqlCipherConfig&, const SqlCipherConfig&) = default;
};

struct LibSqlFile {
  std::string path;
  friend bool operator==(const LibSqlFile&, const LibSqlFile&) = default;
};
struct LibSqlRemote {
  std::string url;
  std::string token;
  friend bool operator==(const LibSqlRemote&, const LibSqlRemote&) = default;
};
// Variants "file", "remote".
using LibSqlDatabaseConfig = std::variant<LibSqlFile, LibSqlRemote>;

struct LibSqlConfig {
  LibSqlDatabaseConfig database;
  bool readonly = false;  // defaulted
  std::optional<std::string> initial;
  friend bool operator==(const LibSqlConfig&, const LibSqlConfig&) = default;
};

struct RqliteConfig {
  bool https = false;
  std::optional<std::string> host;
  Port port;
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool allow_invalid_certs = false;
  bool readonly = false;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const RqliteConfig&, const RqliteConfig&) = default;
};

struct QuenbaseConfig {
  std::optional<std::string> host;
  Port port;
  std::string path;
  std::string password;
  bool readonly = false;
  std::optional<std::string> initial;
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const QuenbaseConfig&, const QuenbaseConfig&) = default;
};

struct CloudflareKvConfig {
  std::string account_id;
  std::string api_token;
  std::string default_namespace;
  bool readonly = false;
  friend bool operator==(const CloudflareKvConfig&, const CloudflareKvConfig&) = default;
};

struct RedisConfig {
  std::optional<std::string> host;
  Port port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool readonly = false;
  RedisTlsConfig tls;  // required even when TLS is off
  std::optional<ProxyConfig> proxy;
  friend bool operator==(const RedisConfig&, const RedisConfig&) = default;
};

struct S3Config {
  std::string access_key;
  std::string secret_key;
  std::string endpoint;
  std::string region;
  std::string default_bucket;
  bool list_all_buckets = false;
  bool readonly = false;
  friend bool operator==(const S3Config&, const S3Config&) = default;
};

// ---- readers of the records other components read on their own ---------------------------
// Any record here also reads through json::from_value / from_text / from_content; these name
// the ones the engine layer and the SSH tunnel take apart from a whole configuration. Each gives
// the record or the first error, by the same rules as inside a configuration.

[[nodiscard]] Result<PostgresConfig, json::ReadError> read_postgres_config_from_value(const json::Value& v);
[[nodiscard]] Result<PostgresConfig, json::ReadError> read_postgres_config_from_text(std::string_view text);
[[nodiscard]] Result<PostgresConfig, json::ReadError> read_postgres_config_from_content(const json::Content& c);
[[nodiscard]] Result<MySqlConfig, json::ReadError> read_mysql_config_from_value(const json::Value& v);
[[nodiscard]] Result<MySqlConfig, json::ReadError> read_mysql_config_from_text(std::string_view text);
[[nodiscard]] Result<MySqlConfig, json::ReadError> read_mysql_config_from_content(const json::Content& c);
[[nodiscard]] Result<SshProxyConfig, json::ReadError> read_ssh_proxy_config_from_value(const json::Value& v);
[[nodiscard]] Result<SshProxyConfig, json::ReadError> read_ssh_proxy_config_from_text(std::string_view text);
[[nodiscard]] Result<SshProxyConfig, json::ReadError> read_ssh_proxy_config_from_content(const json::Content& c);

// ---- JSON forms (records.cpp) -------------------------------------------------------------

const json::Kind& json_kind(const SshAuth*);
const json::Kind& json_kind(const SshProxyConfig*);
const json::Kind& json_kind(const ProxyConfig*);
const json::Kind& json_kind(const TlsConfig*);
const json::Kind& json_kind(const PostgresTlsMode*);
const json::Kind& json_kind(const PostgresTlsConfig*);
const json::Kind& json_kind(const MySqlTlsMode*);
const json::Kind& json_kind(const MySqlTlsConfig*);
const json::Kind& json_kind(const RedisTlsConfig*);
const json::Kind& json_kind(const PostgresConfig*);
const json::Kind& json_kind(const QuestDbProtocol*);
const json::Kind& json_kind(const QuestDbConfig*);
const json::Kind& json_kind(const MySqlConfig*);
const json::Kind& json_kind(const ManticoreSearchConfig*);
const json::Kind& json_kind(const MsSqlAuthConfig*);
const json::Kind& json_kind(const MsSqlConfig*);
const json::Kind& json_kind(const HttpProtocol*);
const json::Kind& json_kind(const ClickHouseConfig*);
const json::Kind& json_kind(const DatabendConfig*);
const json::Kind& json_kind(const BigQueryAuth*);
const json::Kind& json_kind(const BigQueryConfig*);
const json::Kind& json_kind(const TrinoAuth*);
const json::Kind& json_kind(const PrestoAuth*);
const json::Kind& json_kind(const TrinoConfig*);
const json::Kind& json_kind(const PrestoConfig*);
const json::Kind& json_kind(const DatabricksAuth*);
const json::Kind& json_kind(const DatabricksConfig*);
const json::Kind& json_kind(const CloudflareD1Config*);
const json::Kind& json_kind(const WorkersAnalyticsEngineConfig*);
const json::Kind& json_kind(const R2SqlConfig*);
const json::Kind& json_kind(const SqliteConfig*);
const json::Kind& json_kind(const DuckDbConfig*);
const json::Kind& json_kind(const SqlCipherConfig*);
const json::Kind& json_kind(const LibSqlDatabaseConfig*);
const json::Kind& json_kind(const LibSqlConfig*);
const json::Kind& json_kind(const RqliteConfig*);
const json::Kind& json_kind(const QuenbaseConfig*);
const json::Kind& json_kind(const CloudflareKvConfig*);
const json::Kind& json_kind(const RedisConfig*);
const json::Kind& json_kind(const S3Config*);

}  // namespace tessalune::config

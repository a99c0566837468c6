// The JSON forms of the options records and their nested records, as tables for the JSON
// component's record reader and writer. Field order is declaration order (see records.hpp).
#include "config/records.hpp"

#include "json/declare.hpp"
#include "json/record.hpp"

namespace tessalune::config {

using json::field;
using json::Presence;

namespace {
// Short names for the field tables below. A field's presence is part of the stored form: making an
// optional or defaulted field required would refuse configurations that lack it.
constexpr Presence required = Presence::required;
constexpr Presence optional = Presence::optional;
constexpr Presence defaulted = Presence::defaulted;
}  // namespace

// ---- SSH tunnel ---------------------------------------------------------------------------

const json::Kind& json_kind(const SshAuth*) {
  // The table is built on the first call, and C++ makes that initialization safe between threads.
  // Later calls return the same object, so the reference stays valid until static destruction. The
  // pointer parameter has no name and is never read; its type alone selects the overload. Every
  // json_kind here follows this pattern.
  static const json::EnumKind k(json::tagged_enum<SshAuth>(
      "SshAuth", "type", "options",
      {json::struct_variant("password", "Password",
                            {field<&SshPasswordAuth::password>("password", required, "the SSH user's password")}),
       json::struct_variant("key", "Key",
                            {field<&SshKeyAuth::key>("key", required, "the private key itself, as text"),
                             field<&SshKeyAuth::password>("password", optional, "passphrase of an encrypted key")}),
       json::struct_variant(
           "agent", "Agent",
           {field<&SshAgentAuth::agent_endpoint>("agent_endpoint", optional, "the agent's socket; none: the default")})}));
  return k.kind();
}

// The member pointer and the JSON name of a field are separate. Renaming the C++ member breaks the
// build here until the pointer is changed and leaves stored configurations readable; changing the
// quoted name alters the stored form without any compile error.
const json::Kind& json_kind(const SshProxyConfig*) {
  using R = SshProxyConfig;
  // Port is the only field that may be left out, and 22 then applies. How the login authenticates
  // is a nested tagged value, described by the SshAuth table above.
  static const json::RecordKind k("SshProxyConfig", {field<&R::host>("host", required, "SSH server host name or address"),
                                                     field<&R::port>("port", optional, "SSH server port; none: 22"),
                                                     field<&R::user>("user", required, "user of the SSH login"),
                                                     field<&R::auth>("auth", required, "how the SSH login authenticates")});
  return k.kind();
}

// SSH is the one proxy form, yet it keeps the "type" and "options" members around its record. The
// variant lists no fields because the tunnel's own table, SshProxyConfig, describes them.
const json::Kind& json_kind(const ProxyConfig*) {
  static const json::EnumKind k(
      json::tagged_enum<ProxyConfig>("ProxyConfig", "type", "options", {json::newtype_variant("ssh", "Ssh")}));
  return k.kind();
}

// ---- TLS ----------------------------------------------------------------------------------

const json::Kind& json_kind(const TlsConfig*) {
  // Each piece of PEM material is optional by itself, so an empty object is a valid TlsConfig.
  // Nothing here ties a client certificate to its key; a configuration with only one of them still
  // reads.
  static const json::RecordKind k("TlsConfig", {field<&TlsConfig::cert>("cert", optional, "client certificate, PEM"),
                                                field<&TlsConfig::key>("key", optional, "client private key, PEM"),
                                                field<&TlsConfig::ca>("ca", optional, "extra trusted root, PEM")});
  return k.kind();
}

// The names are given without their enumerators, so each meets its enumerator by position. Keep
// this list in the order of the enum's declaration: swapping two names would read one TLS policy
// as another with no compile error.
const json::Kind& json_kind(const PostgresTlsMode*) {
  static const json::EnumKind k(json::named_enum<PostgresTlsMode>(
      "PostgresTlsMode", {"Disabled", "Allow", "Preferred", "Required", "VerifyCa", "VerifyFull"}));
  return k.kind();
}

const json::Kind& json_kind(const PostgresTlsConfig*) {
  using R = PostgresTlsConfig;
  // Both members are required whatever the mode, so a connection with TLS "Disabled" still carries
  // a config object, which may be empty.
  static const json::RecordKind k("PostgresTlsConfig", {field<&R::mode>("mode", required, "TLS policy"),
                                                        field<&R::config>("config", required, "PEM material")});
  return k.kind();
}

// The order differs from PostgresTlsMode: "Disabled" comes last here and first there. Don't align
// the two lists, since position is what links a name to its enumerator.
const json::Kind& json_kind(const MySqlTlsMode*) {
  // A name that is none of these is refused: taking it for Disabled would reach the server in
  // the clear when the user asked for TLS under another spelling.
  static const json::EnumKind k(json::named_enum<MySqlTlsMode>("MySqlTlsMode", {"Required", "RequiredVerify", "Disabled"}));
  return k.kind();
}

const json::Kind& json_kind(const MySqlTlsConfig*) {
  using R = MySqlTlsConfig;
  static const json::RecordKind k("MySqlTlsConfig", {field<&R::mode>("mode", required, "TLS use and checks"),
                                                     field<&R::config>("config", required, "PEM material")});
  return k.kind();
}

const json::Kind& json_kind(const RedisTlsConfig*) {
  using R = RedisTlsConfig;
  // TLS use and verification are two independent flags instead of one mode, and all three members
  // are required even when enabled is false.
  static const json::RecordKind k("RedisTlsConfig", {field<&R::enabled>("enabled", required, "connect over TLS"),
                                                     field<&R::insecure>("insecure", required, "certificate verification off"),
                                                     field<&R::config>("config", required, "PEM material")});
  return k.kind();
}

// ---- PostgreSQL family --------------------------------------------------------------------

const json::Kind& json_kind(const PostgresConfig*) {
  using R = PostgresConfig;
  // PostgreSQL and CockroachDB share this record, so a missing port cannot be resolved from the
  // record alone: the kind's row gives 5432 for one and 26257 for the other. The password is
  // required here, while MySqlConfig may omit it. A record without readonly is accepted and takes
  // the default; one without tls is refused.
  static const json::RecordKind k("PostgresConfig",
                                  {field<&R::host>("host", optional, "server host; none: localhost"),
                                   field<&R::port>("port", optional, "server port; none: the kind's default"),
                                   field<&R::user>("user", required, "role of the start-up message"),
                                   field<&R::password>("password", required, "password of the login"),
                                   field<&R::database>("database", required, "database of the start-up message"),
                                   field<&R::readonly>("readonly", defaulted, "marked read-only by the user"),
                                   field<&R::initial>("initial", optional, "SQL run once after start-up"),
                                   field<&R::tls>("tls", required, "TLS policy and material"),
                                   field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

// There is a single accepted name, but the field that holds it is required in QuestDbConfig, so a
// record without "protocol" is refused.
const json::Kind& json_kind(const QuestDbProtocol*) {
  static const json::EnumKind k(json::named_enum<QuestDbProtocol>("QuestDbProtocol", {"pgwire"}));
  return k.kind();
}

const json::Kind& json_kind(const QuestDbConfig*) {
  using R = QuestDbConfig;
  // QuestDB uses the PostgreSQL client family but has its own record: compared with PostgresConfig
  // it adds protocol and has neither database nor initial. Code that handles both cannot assume
  // the same members.
  static const json::RecordKind k("QuestDbConfig", {field<&R::protocol>("protocol", required, "always pgwire"),
                                                    field<&R::host>("host", optional, "server host; none: localhost"),
                                                    field<&R::port>("port", optional, "server port; none: 8812"),
                                                    field<&R::user>("user", required, "login user"),
                                                    field<&R::password>("password", required, "login password"),
                                                    field<&R::readonly>("readonly", defaulted, "marked read-only by the user"),
                                                    field<&R::tls>("tls", required, "TLS policy and material"),
                                                    field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

// ---- MySQL family and SQL Server ----------------------------------------------------------

const json::Kind& json_kind(const MySqlConfig*) {
  using R = MySqlConfig;
  // MySQL and MariaDB share this record and the default port 3306. Here tls may be absent and then
  // means Disabled, while PostgresConfig and ManticoreSearchConfig refuse a record without it.
  // Changing that default would change the transport of every stored record that has no tls
  // member.
  static const json::RecordKind k("MySqlConfig", {field<&R::host>("host", optional, "server host; none: localhost"),
                                                  field<&R::port>("port", optional, "server port; none: 3306"),
                                                  field<&R::user>("user", required, "login user"),
                                                  field<&R::password>("password", optional, "login password; none: without"),
                                                  field<&R::database>("database", optional, "default database"),
                                                  field<&R::readonly>("readonly", defaulted, "marked read-only by the user"),
                                                  field<&R::initial>("initial", optional, "SQL run on every new connection"),
                                                  field<&R::tls>("tls", defaulted, "transport security; absent: Disabled"),
                                                  field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const ManticoreSearchConfig*) {
  using R = ManticoreSearchConfig;
  // This MySQL-protocol kind has no user, password or database member, so code written for
  // MySqlConfig does not fit it. readonly must be stated, as it decides whether SET ro = 1 is
  // sent. That statement goes before initial so that the user's own SQL already runs under the
  // read-only setting.
  static const json::RecordKind k(
      "ManticoreSearchConfig",
      {field<&R::host>("host", optional, "server host; none: localhost"),
       field<&R::port>("port", optional, "MySQL-protocol port; none: 9306"),
       field<&R::readonly>("readonly", required, "puts SET ro = 1 before initial"),
       field<&R::initial>("initial", optional, "SQL run on every new connection"),
       field<&R::tls>("tls", required, "transport security"), field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

// The two logins have different shapes: the SQL Server login carries user and password, both
// required, while the integrated one is a unit variant with no fields. A user or password can
// therefore only be reached after checking which login is held.
const json::Kind& json_kind(const MsSqlAuthConfig*) {
  static const json::EnumKind k(json::tagged_enum<MsSqlAuthConfig>(
      "MsSqlAuthConfig", "type", "options",
      {json::struct_variant("sqlserver", "SqlServer",
                            {field<&MsSqlServerAuth::user>("user", required, "SQL Server login"),
                             field<&MsSqlServerAuth::password>("password", required, "the login's password")}),
       json::unit_variant("integrated", "Integrated")}));
  return k.kind();
}

const json::Kind& json_kind(const MsSqlConfig*) {
  using R = MsSqlConfig;
  // This record has no tls or proxy member, unlike those of the PostgreSQL and MySQL families, so
  // code that reads either from a server configuration needs a separate case for SQL Server. The
  // database is required here, whereas MySqlConfig may leave it out.
  static const json::RecordKind k("MsSqlConfig", {field<&R::host>("host", optional, "server host; none: localhost"),
                                                  field<&R::port>("port", optional, "server port; none: 1433"),
                                                  field<&R::auth>("auth", required, "how to log in"),
                                                  field<&R::database>("database", required, "database opened by the login"),
                                                  field<&R::readonly>("readonly", defaulted, "read-only application intent"),
                                                  field<&R::initial>("initial", optional, "SQL run once after the login")});
  return k.kind();
}

// ---- HTTP and cloud engines ---------------------------------------------------------------

const json::Kind& json_kind(const HttpProtocol*) {
  // The scheme also decides the port when none is configured: the ClickHouse row of the kind table
  // gives 8123 for http and 8443 for https. The names are lower case, and their order must stay
  // that of the enum.
  static const json::EnumKind k(json::named_enum<HttpProtocol>("HttpProtocol", {"http", "https"}));
  return k.kind();
}

namespace {
// ClickHouse and Databend: one key list, two record types.
template <class R>
std::vector<json::FieldDesc> warehouse_fields() {
  // Every member named here must exist in both record types, so a field that only one engine needs
  // cannot be added to this list; it would stop the other from compiling. The host is a required
  // text whose empty value means localhost, unlike the records where an absent host does. With no
  // port, Databend uses 8000 for http and 443 for https, against ClickHouse's 8123 and 8443.
  return {field<&R::protocol>("protocol", required, "scheme of the HTTP interface"),
          field<&R::host>("host", required, "server host; empty: localhost"),
          field<&R::port>("port", optional, "server port; none: the scheme's default"),
          field<&R::user>("user", required, "user name"),
          field<&R::password>("password", required, "the user's password"),
          field<&R::database>("database", required, "default database of the session"),
          field<&R::readonly>("readonly", required, "marked read-only"),
          field<&R::proxy>("proxy", optional, "SSH tunnel to the server")};
}

// Trino and Presto: one key list, each with its own authentication enum.
template <class R>
std::vector<json::FieldDesc> coordinator_fields() {
  // The user stands beside auth and not inside it, because every request names a user whichever
  // authentication is chosen; the password or token lives in auth. Catalog and schema are both
  // required, whereas DatabricksConfig leaves them optional. For a missing port the kind table has
  // 8080 for http and 443 for https, the same for Trino and Presto.
  return {field<&R::protocol>("protocol", required, "scheme of the REST interface"),
          field<&R::host>("host", required, "coordinator host"),
          field<&R::port>("port", optional, "coordinator port"),
          field<&R::user>("user", required, "user header of every request"),
          field<&R::auth>("auth", required, "how requests authenticate"),
          field<&R::catalog>("catalog", required, "catalog of the session"),
          field<&R::schema>("schema", required, "schema of the session"),
          field<&R::allow_invalid_certs>("allow_invalid_certs", required, "TLS verification off"),
          field<&R::readonly>("readonly", required, "marked read-only"),
          field<&R::proxy>("proxy", optional, "SSH tunnel to the coordinator")};
}

// Auth is the enum being described and Engine the marker that selects its payload types, so the
// two arguments must belong to the same engine: TrinoAuth with TrinoEngine, PrestoAuth with
// PrestoEngine. Both callers pass a string literal as name, which outlives the static table built
// from it.
template <class Auth, class Engine>
json::EnumDesc coordinator_auth(std::string_view name) {
  // The order is none, password, jwt for both engines. The first carries no fields; the other two
  // each require their one secret.
  return json::tagged_enum<Auth>(
      name, "type", "options",
      {json::unit_variant("none", "None"),
       json::struct_variant("password", "Password",
                            {field<&PasswordAuth<Engine>::password>("password", required, "basic-auth password")}),
       json::struct_variant("jwt", "Jwt", {field<&JwtAuth<Engine>::token>("token", required, "bearer token")})});
}
}  // namespace

const json::Kind& json_kind(const ClickHouseConfig*) {
  // The shared list is instantiated for this record type and kept under its own name, so
  // ClickHouse and Databend remain separate kinds although their keys are the same.
  static const json::RecordKind k("ClickHouseConfig", warehouse_fields<ClickHouseConfig>());
  return k.kind();
}
const json::Kind& json_kind(const DatabendConfig*) {
  // A key added to warehouse_fields appears in this record as well, and in its stored form.
  static const json::RecordKind k("DatabendConfig", warehouse_fields<DatabendConfig>());
  return k.kind();
}

const json::Kind& json_kind(const BigQueryAuth*) {
  // The service-account key is the one form of credentials. Its content is optional, so code that
  // uses it must handle a chosen variant that holds no key text.
  static const json::EnumKind k(json::tagged_enum<BigQueryAuth>(
      "BigQueryAuth", "type", "options",
      {json::struct_variant("jsonkey", "JsonKey",
                            {field<&BigQueryJsonKey::content>("content", optional, "service-account key JSON")})}));
  return k.kind();
}

const json::Kind& json_kind(const BigQueryConfig*) {
  using R = BigQueryConfig;
  // There is no host or port, which agrees with the zero ports of the BigQuery row. Project and
  // dataset may both be absent; auth may not, even though the content inside it may be.
  static const json::RecordKind k("BigQueryConfig", {field<&R::project_id>("project_id", optional, "project of the queries"),
                                                     field<&R::dataset>("dataset", optional, "default dataset"),
                                                     field<&R::auth>("auth", required, "credentials"),
                                                     field<&R::readonly>("readonly", required, "marked read-only")});
  return k.kind();
}

const json::Kind& json_kind(const TrinoAuth*) {
  // The authentication forms are the same as Presto's, but the C++ types differ, so a value of one
  // cannot be passed where the other is expected.
  static const json::EnumKind k(coordinator_auth<TrinoAuth, TrinoEngine>("TrinoAuth"));
  return k.kind();
}
const json::Kind& json_kind(const PrestoAuth*) {
  static const json::EnumKind k(coordinator_auth<PrestoAuth, PrestoEngine>("PrestoAuth"));
  return k.kind();
}
const json::Kind& json_kind(const TrinoConfig*) {
  // Takes the coordinator list as it is; the auth member brings in TrinoAuth through the record's
  // own type.
  static const json::RecordKind k("TrinoConfig", coordinator_fields<TrinoConfig>());
  return k.kind();
}
const json::Kind& json_kind(const PrestoConfig*) {
  // Presto shares the client family and the key list with Trino but stays a record type of its
  // own, so unlike PostgreSQL and CockroachDB the two can be told apart by type.
  static const json::RecordKind k("PrestoConfig", coordinator_fields<PrestoConfig>());
  return k.kind();
}

const json::Kind& json_kind(const DatabricksAuth*) {
  // An access token is the only login, and it is required, in contrast to the optional key content
  // of BigQueryAuth.
  static const json::EnumKind k(json::tagged_enum<DatabricksAuth>(
      "DatabricksAuth", "type", "options",
      {json::struct_variant("token", "Token", {field<&DatabricksToken::token>("token", required, "access token")})}));
  return k.kind();
}

const json::Kind& json_kind(const DatabricksConfig*) {
  using R = DatabricksConfig;
  // The host alone does not identify a warehouse, so http_path is required next to it. Without a
  // port the kind table gives 80 for http and 443 for https. Catalog and schema are optional, so
  // users of this record must cope with either being absent.
  static const json::RecordKind k(
      "DatabricksConfig",
      {field<&R::protocol>("protocol", required, "scheme of the warehouse endpoint"),
       field<&R::host>("host", required, "workspace host"), field<&R::port>("port", optional, "endpoint port"),
       field<&R::http_path>("http_path", required, "HTTP path of the warehouse"),
       field<&R::auth>("auth", required, "credentials"), field<&R::catalog>("catalog", optional, "initial catalog"),
       field<&R::schema>("schema", optional, "initial schema"),
       field<&R::allow_invalid_certs>("allow_invalid_certs", required, "TLS verification off"),
       field<&R::readonly>("readonly", required, "marked read-only"),
       field<&R::proxy>("proxy", optional, "SSH tunnel to the workspace")});
  return k.kind();
}

const json::Kind& json_kind(const CloudflareD1Config*) {
  using R = CloudflareD1Config;
  // Of the Cloudflare records, this is the one with an api_origin: D1 requests can be pointed at
  // another origin, while the Workers Analytics Engine, R2 SQL and Workers KV records offer no
  // such member.
  static const json::RecordKind k("CloudflareD1Config", {field<&R::account_id>("account_id", required, "Cloudflare account"),
                                                         field<&R::database_id>("database_id", required, "the D1 database"),
                                                         field<&R::api_token>("api_token", required, "API token"),
                                                         field<&R::api_origin>("api_origin", optional, "replaces the API origin"),
                                                         field<&R::readonly>("readonly", required, "marked read-only")});
  return k.kind();
}

const json::Kind& json_kind(const WorkersAnalyticsEngineConfig*) {
  using R = WorkersAnalyticsEngineConfig;
  // readonly is required even though the kind table marks this engine as never writing
  // (ReadOnly::Always). The flag belongs to the stored form, but a false value does not make the
  // connection writable.
  static const json::RecordKind k(
      "WorkersAnalyticsEngineConfig",
      {field<&R::account_id>("account_id", required, "Cloudflare account"),
       field<&R::api_token>("api_token", required, "API token"), field<&R::readonly>("readonly", required, "marked read-only")});
  return k.kind();
}

const json::Kind& json_kind(const R2SqlConfig*) {
  using R = R2SqlConfig;
  // As with Workers Analytics Engine, readonly must be present although the kind's row says
  // Always. The bucket is required too, since the account alone does not say what is queried.
  static const json::RecordKind k("R2SqlConfig", {field<&R::account_id>("account_id", required, "Cloudflare account"),
                                                  field<&R::bucket_name>("bucket_name", required, "the R2 bucket queried"),
                                                  field<&R::api_token>("api_token", required, "API token"),
                                                  field<&R::readonly>("readonly", required, "marked read-only")});
  return k.kind();
}

// ---- files, embedded engines, SQLite-family servers and stores ----------------------------

namespace {
// SQLite and DuckDB: one key list; `readonly` is required for SQLite, defaulted for DuckDB.
template <class R>
std::vector<json::FieldDesc> file_fields(Presence readonly) {
  // In the second entry `readonly` appears three times with different roles: the member, its JSON
  // name, and this function's parameter, which sets only whether the field may be missing.
  return {field<&R::path>("path", required, "database file"),
          field<&R::readonly>("readonly", readonly, "open the file read-only"),
          field<&R::initial>("initial", optional, "SQL run once after opening")};
}
}  // namespace

const json::Kind& json_kind(const SqliteConfig*) {
  // A SQLite record without readonly is refused, so a file is never opened in a mode that the
  // configuration did not state.
  static const json::RecordKind k("SqliteConfig", file_fields<SqliteConfig>(required));
  return k.kind();
}
const json::Kind& json_kind(const DuckDbConfig*) {
  // The same record without readonly is accepted here and takes the default. Passing `required`
  // instead would refuse stored DuckDB configurations that lack the member.
  static const json::RecordKind k("DuckDbConfig", file_fields<DuckDbConfig>(defaulted));
  return k.kind();
}

const json::Kind& json_kind(const SqlCipherConfig*) {
  using R = SqlCipherConfig;
  // The fields of the SQLite record plus a required key, placed between readonly and initial. The
  // list is written out because file_fields has no place for the key; a change to the shared list
  // does not reach this one.
  static const json::RecordKind k("SqlCipherConfig", {field<&R::path>("path", required, "encrypted database file"),
                                                      field<&R::readonly>("readonly", required, "open the file read-only"),
                                                      field<&R::key>("key", required, "the encryption key"),
                                                      field<&R::initial>("initial", optional, "SQL run once after opening")});
  return k.kind();
}

// The two variants match the FileOrRemote reach of the LibSQL row: a local file needs only a path,
// while a server needs both URL and token, and a record without the token member is refused.
const json::Kind& json_kind(const LibSqlDatabaseConfig*) {
  static const json::EnumKind k(json::tagged_enum<LibSqlDatabaseConfig>(
      "LibSqlDatabaseConfig", "type", "options",
      {json::struct_variant("file", "File", {field<&LibSqlFile::path>("path", required, "local database file")}),
       json::struct_variant("remote", "Remote",
                            {field<&LibSqlRemote::url>("url", required, "server URL"),
                             field<&LibSqlRemote::token>("token", required, "authentication token")})}));
  return k.kind();
}

const json::Kind& json_kind(const LibSqlConfig*) {
  using R = LibSqlConfig;
  // The path or URL is one level down, inside database, so code that looks for a file path at the
  // top of the record, as with SQLite, has to unpack the variant first.
  static const json::RecordKind k("LibSqlConfig", {field<&R::database>("database", required, "where the database lives"),
                                                   field<&R::readonly>("readonly", defaulted, "marked read-only"),
                                                   field<&R::initial>("initial", optional, "SQL batch run once after opening")});
  return k.kind();
}

const json::Kind& json_kind(const RqliteConfig*) {
  using R = RqliteConfig;
  // The scheme is a flag here, not an HttpProtocol. A missing port means 4001 with either scheme,
  // as the kind's row has no separate https port. User and password are optional independently of
  // each other, so a password can be present without the user it goes with.
  static const json::RecordKind k("RqliteConfig",
                                  {field<&R::https>("https", required, "https scheme, else http"),
                                   field<&R::host>("host", optional, "server host; none: localhost"),
                                   field<&R::port>("port", optional, "HTTP port; none: 4001"),
                                   field<&R::user>("user", optional, "user information of request URLs"),
                                   field<&R::password>("password", optional, "password that goes with user"),
                                   field<&R::allow_invalid_certs>("allow_invalid_certs", required, "TLS verification off"),
                                   field<&R::readonly>("readonly", required, "marked read-only"),
                                   field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const QuenbaseConfig*) {
  using R = QuenbaseConfig;
  // The path names the database on the server, not a local file, and is required together with the
  // password. There is no user member. With no port configured, the kind table's value is 4567.
  static const json::RecordKind k(
      "QuenbaseConfig",
      {field<&R::host>("host", optional, "server host"), field<&R::port>("port", optional, "server port"),
       field<&R::path>("path", required, "database path on the server"),
       field<&R::password>("password", required, "the server's password"),
       field<&R::readonly>("readonly", required, "marked read-only"), field<&R::initial>("initial", optional, "initial SQL"),
       field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const CloudflareKvConfig*) {
  using R = CloudflareKvConfig;
  // The default namespace is required, so the member must be present even if the user has no
  // preference. It is a title, not an identifier.
  static const json::RecordKind k("CloudflareKvConfig",
                                  {field<&R::account_id>("account_id", required, "Cloudflare account"),
                                   field<&R::api_token>("api_token", required, "API token"),
                                   field<&R::default_namespace>("default_namespace", required, "title listed first"),
                                   field<&R::readonly>("readonly", required, "marked read-only")});
  return k.kind();
}

const json::Kind& json_kind(const RedisConfig*) {
  using R = RedisConfig;
  // The tls member is required also for plain connections, and so are the three members of
  // RedisTlsConfig; a minimal record therefore still spells out enabled, insecure and config. User
  // name and password are each optional, so a password without a user name is a valid combination.
  static const json::RecordKind k("RedisConfig", {field<&R::host>("host", optional, "server host; none: localhost"),
                                                  field<&R::port>("port", optional, "server port; none: 6379"),
                                                  field<&R::username>("username", optional, "user of the authentication"),
                                                  field<&R::password>("password", optional, "password of the authentication"),
                                                  field<&R::readonly>("readonly", required, "marked read-only"),
                                                  field<&R::tls>("tls", required, "TLS settings, also when off"),
                                                  field<&R::proxy>("proxy", optional, "SSH tunnel to the server")});
  return k.kind();
}

const json::Kind& json_kind(const S3Config*) {
  using R = S3Config;
  // The service is addressed by an endpoint URL instead of host and port, which is why the S3 row
  // has port 0. All seven fields are required, so a new field added as required would refuse every
  // configuration stored before it.
  static const json::RecordKind k("S3Config", {field<&R::access_key>("access_key", required, "access key id"),
                                               field<&R::secret_key>("secret_key", required, "secret access key"),
                                               field<&R::endpoint>("endpoint", required, "service endpoint URL"),
                                               field<&R::region>("region", required, "signing region"),
                                               field<&R::default_bucket>("default_bucket", required, "bucket offered first"),
                                               field<&R::list_all_buckets>("list_all_buckets", required, "list every bucket"),
                                               field<&R::readonly>("readonly", required, "marked read-only")});
  return k.kind();
}

// ---- named readers ------------------------------------------------------------------------

Result<PostgresConfig, json::ReadError> read_postgres_config_from_value(const json::Value& v) {
  // Reads the bare record, without the "type" and "options" envelope. The result does not say
  // whether it belongs to PostgreSQL or CockroachDB; the caller must know the kind and supply its
  // index when building a ConnectionConfig.
  return json::from_value<PostgresConfig>(v);
}
Result<PostgresConfig, json::ReadError> read_postgres_config_from_text(std::string_view text) {
  // Starts from JSON text that has not been parsed yet; the other two readers take input that is
  // already in memory as a Value or Content. All three use the one PostgresConfig table, so a
  // field changed there changes for each form of input.
  return json::from_text<PostgresConfig>(text);
}
Result<PostgresConfig, json::ReadError> read_postgres_config_from_content(const json::Content& c) {
  return json::from_content<PostgresConfig>(c);
}
Result<MySqlConfig, json::ReadError> read_mysql_config_from_value(const json::Value& v) {
  // As with the PostgreSQL readers, the record alone does not tell MySQL from MariaDB. A record
  // without tls is accepted by all three forms and means Disabled.
  return json::from_value<MySqlConfig>(v);
}
Result<MySqlConfig, json::ReadError> read_mysql_config_from_text(std::string_view text) {
  return json::from_text<MySqlConfig>(text);
}
Result<MySqlConfig, json::ReadError> read_mysql_config_from_content(const json::Content& c) {
  return json::from_content<MySqlConfig>(c);
}
Result<SshProxyConfig, json::ReadError> read_ssh_proxy_config_from_value(const json::Value& v) {
  // Takes the tunnel's own record (host, port, user, auth), not a ProxyConfig: input wrapped in
  // "type" and "options" lacks the required host and is refused.
  return json::from_value<SshProxyConfig>(v);
}
Result<SshProxyConfig, json::ReadError> read_ssh_proxy_config_from_text(std::string_view text) {
  return json::from_text<SshProxyConfig>(text);
}
Result<SshProxyConfig, json::ReadError> read_ssh_proxy_config_from_content(const json::Content& c) {
  return json::from_content<SshProxyConfig>(c);
}

}  // namespace tessalune::config

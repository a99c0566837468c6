#pragma once
// A saved connection's configuration: which engine kind it is and that kind's options record.
//
// JSON form (the envelope): {"type": TAG, "options": RECORD}, "type" written first. Readers also
// take "options" before "type", the one-member object {TAG: null} as the tag, and the array
// [TAG, RECORD]; other members of the object are skipped.
//
// | index | tag                        | record                       |
// |-------|----------------------------|------------------------------|
// | 0     | "SQLite"                   | SqliteConfig                 |
// | 1     | "SQLCipher"                | SqlCipherConfig              |
// | 2     | "PostgreSQL"               | PostgresConfig               |
// | 3     | "CockroachDB"              | PostgresConfig               |
// | 4     | "QuestDB"                  | QuestDbConfig                |
// | 5     | "MySQL"                    | MySqlConfig                  |
// | 6     | "MariaDB"                  | MySqlConfig                  |
// | 7     | "Manticore Search"         | ManticoreSearchConfig        |
// | 8     | "MSSQL"                    | MsSqlConfig                  |
// | 9     | "ClickHouse"               | ClickHouseConfig             |
// | 10    | "Databend"                 | DatabendConfig               |
// | 11    | "BigQuery"                 | BigQueryConfig               |
// | 12    | "Trino"                    | TrinoConfig                  |
// | 13    | "Presto"                   | PrestoConfig                 |
// | 14    | "Databricks"               | DatabricksConfig             |
// | 15    | "DuckDB"                   | DuckDbConfig                 |
// | 16    | "LibSQL"                   | LibSqlConfig                 |
// | 17    | "Rqlite" (read also from "ZoroDUVazo") | RqliteConfig     |
// | 18    | "Quenbase"                 | QuenbaseConfig               |
// | 19    | "Cloudflare D1"            | CloudflareD1Config           |
// | 20    | "Workers Analytics Engine" | WorkersAnalyticsEngineConfig |
// | 21    | "R2 SQL"                   | R2SqlConfig                  |
// | 22    | "Cloudflare Workers KV"    | CloudflareKvConfig           |
// | 23    | "Redis"                    | RedisConfig                  |
// | 24    | "S3"                       | S3Config                     |
//
// Indexes 0 to 21 are the SQL engine kinds (DatabaseKind), 22 to 24 the key-value and object
// stores (StoreKind); config/kinds.hpp holds the row of each kind. Two kinds share a record type (PostgreSQL/CockroachDB, MySQL/MariaDB): only the index
// tells them apart, so always construct with std::in_place_index<kind_index(...)> and inspect
// with index().
// A ConnectionConfig is a value: copying it copies every text and nested record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/kinds.hpp"
#include "config/records.hpp"
#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::config {

using ConnectionConfig =
    std::variant<SqliteConfig, SqlCipherConfig, PostgresConfig, PostgresConfig, QuestDbConfig, MySqlConfig, MySqlConfig,
                 ManticoreSearchConfig, MsSqlConfig, ClickHouseConfig, DatabendConfig, BigQueryConfig, TrinoConfig, PrestoConfig,
                 DatabricksConfig, DuckDbConfig, LibSqlConfig, RqliteConfig, QuenbaseConfig, CloudflareD1Config,
                 WorkersAnalyticsEngineConfig, R2SqlConfig, CloudflareKvConfig, RedisConfig, S3Config>;

static_assert(std::variant_size_v<ConnectionConfig> == connection_kind_count);

// The tag of kind `index` (0 to 24).
[[nodiscard]] std::string_view connection_tag(std::size_t index);
[[nodiscard]] inline std::string_view connection_tag(const ConnectionConfig& c) { return connection_tag(c.index()); }
// The row of a configuration's kind (the one place that reads the kind from the alternative's
// position, which is the kind's index).
[[nodiscard]] constexpr const KindRow& kind_row(const ConnectionConfig& c) { return kind_row(c.index()); }
[[nodiscard]] std::string_view database_kind_name(DatabaseKind kind);
// The SQL kind of a configuration; none for the three store kinds.
[[nodiscard]] std::optional<DatabaseKind> database_kind(const ConnectionConfig& c);

// Looks a tag up byte for byte among the 25 tags and the alias "ZoroDUVazo" (which gives 17);
// anything else is "unknown variant" listing the 26 accepted names.
[[nodiscard]] Result<std::size_t, json::ReadError> connection_type_from_str(std::string_view tag);
// Looks a kind name up among the 22 SQL tags only (no alias, no store kinds). `value` is what
// came with the name when it was the single key of an object; it must be null.
[[nodiscard]] Result<DatabaseKind, json::ReadError> database_kind_from_str(std::string_view name,
                                                                           const json::Value* value = nullptr);

// The envelope readers, one per input form. Each gives the whole configuration or the first
// error; the text reader's errors carry the line and column.
[[nodiscard]] Result<ConnectionConfig, json::ReadError> read_connection_config_from_value(const json::Value& v);
[[nodiscard]] Result<ConnectionConfig, json::ReadError> read_connection_config_from_text(std::string_view text);
[[nodiscard]] Result<ConnectionConfig, json::ReadError> read_connection_config_from_content(const json::Content& c);

// Appends the compact JSON envelope; cannot fail. The Rqlite kind is always written "Rqlite".
void write_connection_config(const ConnectionConfig& c, std::string& out);
[[nodiscard]] std::string connection_config_text(const ConnectionConfig& c);

// A form for logs, test output and error reports: the envelope with every secret (passwords,
// private keys and passphrases, tokens, secret keys, PEM material, key files' content)
// replaced by "<hidden>". Never use the JSON text itself for such output.
[[nodiscard]] std::string debug_text(const ConnectionConfig& c);
[[nodiscard]] std::string debug_text(const ProxyConfig& p);
std::ostream& operator<<(std::ostream& os, const ConnectionConfig& c);
// GoogleTest prints through this, so a failed comparison shows no secret either.
void PrintTo(const ConnectionConfig& c, std::ostream* os);

// A reading error for logs: its display text with every value quoted from the input (a found
// string, number or variant name) replaced by "<hidden>", since a stored configuration's fault
// may sit in a secret. Member names and expectations stay. The exact text (`display()`) is for
// the one who sent the input.
[[nodiscard]] std::string redacted_display(const json::ReadError& e);

const json::Kind& json_kind(const ConnectionConfig*);
const json::Kind& json_kind(const DatabaseKind*);

}  // namespace tessalune::config

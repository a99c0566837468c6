#pragma once
// The table of kinds: one row per connection kind, in the fixed order of the configuration
// envelope (22 SQL engine kinds, then the three stores). Every module that needs to know a kind
// reads its row here by name, never by a bare index; the pages' kind lists are checked against
// it by a test (kinds_test.cpp).
//
// A row says:
// - `tag`: the kind's display name, also the "type" of its configuration envelope;
// - `sql` or `store`: its DatabaseKind, or which store it is;
// - `family`: the client family (the engine layer's connection arm) that serves it;
// - `dialect`: the SQL dialect of its text tools (none for the stores), which fixes its
//   string-literal style (`literal_style()`);
// - `reach`: a file on this machine, a server, or either (LibSQL);
// - `default_port`, `default_https_port`: the port used when none is configured (0: none; an
//   HTTP engine has one per protocol);
// - `read_only`: whether its read-only mode is enforced by the engine, only by the interface, or
//   whether the engine never writes at all.
//
// A new kind of an existing family is a new row (and its record in ConnectionConfig); a new
// family is a new ConnectionVariant plus its rows, and the engine layer's arm for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "query/dialect.hpp"

namespace tessalune::config {

// The 22 SQL engine kinds, with the same index and name as in ConnectionConfig.
enum class DatabaseKind : std::uint8_t {
  Sqlite,
  SqlCipher,
  Postgres,
  CockroachDb,
  QuestDb,
  MySql,
  MariaDb,
  ManticoreSearch,
  MsSql,
  ClickHouse,
  Databend,
  BigQuery,
  Trino,
  Presto,
  Databricks,
  DuckDb,
  LibSql,
  Rqlite,
  Quenbase,
  CloudflareD1,
  WorkersAnalyticsEngine,
  R2Sql,
};
inline constexpr std::size_t database_kind_count = 22;

// The key-value and object stores, after the SQL kinds in ConnectionConfig.
enum class StoreKind : std::uint8_t { CloudflareKv, Redis, S3 };
inline constexpr std::size_t store_kind_count = 3;

inline constexpr std::size_t connection_kind_count = database_kind_count + store_kind_count;

// The client family that serves a kind: the tag of the engine layer's window connection.
enum class ConnectionVariant : std::uint8_t {
  Sqlite,
  Postgres,
  MySql,
  MsSql,
  ClickHouse,
  Databend,
  BigQuery,
  Trino,  // Trino and Presto: one statement-protocol client, two header families
  Databricks,
  LibSql,
  Rqlite,
  Quenbase,
  CloudflareD1,
  WorkersAnalyticsEngine,
  R2Sql,
  DuckDb,
  Kv
};
inline constexpr std::size_t connection_variant_count = 17;

enum class Reach : std::uint8_t { File, Remote, FileOrRemote };

enum class ReadOnly : std::uint8_t {
  Enforced,   // the engine refuses writes when the connection is read-only
  Interface,  // only the interface holds back writes
  Always,     // the engine never writes: every write is refused before it is sent
};

struct KindRow {
  std::string_view tag;
  std::optional<DatabaseKind> sql;
  std::optional<StoreKind> store;
  ConnectionVariant family;
  std::optional<query::Dialect> dialect;
  Reach reach;
  std::uint16_t default_port;
  std::uint16_t default_https_port;
  ReadOnly read_only;

  // The string-literal style of the kind's dialect; the stores write no SQL.
  [[nodiscard]] constexpr std::optional<query::LiteralStyle> literal_style() const {
    if (!dialect) return std::nullopt;
    return query::literal_style(*dialect);
  }
};

namespace kind_rows {
using D = query::Dialect;
using F = ConnectionVariant;
using K = DatabaseKind;
using S = StoreKind;
using R = Reach;
using O = ReadOnly;
constexpr KindRow sql(std::string_view tag, K kind, F family, D dialect, R reach, std::uint16_t port, std::uint16_t https_port,
                      O read_only) {
  return {tag, kind, std::nullopt, family, dialect, reach, port, https_port, read_only};
}
constexpr KindRow store(std::string_view tag, S kind, std::uint16_t port, O read_only) {
  return {tag, std::nullopt, kind, F::Kv, std::nullopt, R::Remote, port, 0, read_only};
}
}  // namespace kind_rows

// clang-format off
inline constexpr std::array<KindRow, connection_kind_count> kind_table = [] {
  using namespace kind_rows;
  return std::array<KindRow, connection_kind_count>{
    //  tag                          kind                    family                     dialect          reach        port   https  read-only
    sql("SQLite",                    K::Sqlite,              F::Sqlite,                 D::sqlite,     R::File,         0,     0, O::Enforced),
    sql("SQLCipher",                 K::SqlCipher,           F::Sqlite,                 D::sqlite,     R::File,         0,     0, O::Enforced),
    sql("PostgreSQL",                K::Postgres,            F::Postgres,               D::postgresql, R::Remote,    5432,     0, O::Interface),
    sql("CockroachDB",               K::CockroachDb,         F::Postgres,               D::postgresql, R::Remote,   26257,     0, O::Interface),
    sql("QuestDB",                   K::QuestDb,             F::Postgres,               D::postgresql, R::Remote,    8812,     0, O::Interface),
    sql("MySQL",                     K::MySql,               F::MySql,                  D::mysql,      R::Remote,    3306,     0, O::Interface),
    sql("MariaDB",                   K::MariaDb,             F::MySql,                  D::mysql,      R::Remote,    3306,     0, O::Interface),
    sql("Manticore Search",          K::ManticoreSearch,     F::MySql,                  D::mysql,      R::Remote,    9306,     0, O::Enforced),
    sql("MSSQL",                     K::MsSql,               F::MsSql,                  D::mssql,      R::Remote,    1433,     0, O::Interface),
    sql("ClickHouse",                K::ClickHouse,          F::ClickHouse,             D::clickhouse, R::Remote,    8123,  8443, O::Interface),
    sql("Databend",                  K::Databend,            F::Databend,               D::clickhouse, R::Remote,    8000,   443, O::Interface),
    sql("BigQuery",                  K::BigQuery,            F::BigQuery,               D::bigquery,   R::Remote,       0,     0, O::Interface),
    sql("Trino",                     K::Trino,               F::Trino,                  D::ansi,       R::Remote,    8080,   443, O::Interface),
    sql("Presto",                    K::Presto,              F::Trino,                  D::ansi,       R::Remote,    8080,   443, O::Interface),
    sql("Databricks",                K::Databricks,          F::Databricks,             D::databricks, R::Remote,      80,   443, O::Interface),
    sql("DuckDB",                    K::DuckDb,              F::DuckDb,                 D::duckdb,     R::File,         0,     0, O::Enforced),
    sql("LibSQL",                    K::LibSql,              F::LibSql,                 D::sqlite,     R::FileOrRemote, 0,     0, O::Interface),
    sql("Rqlite",                    K::Rqlite,              F::Rqlite,                 D::sqlite,     R::Remote,    4001,     0, O::Interface),
    sql("Quenbase",                  K::Quenbase,            F::Quenbase,               D::sqlite,     R::Remote,    4567,     0, O::Enforced),
    sql("Cloudflare D1",             K::CloudflareD1,        F::CloudflareD1,           D::sqlite,     R::Remote,       0,     0, O::Interface),
    sql("Workers Analytics Engine",  K::WorkersAnalyticsEngine, F::WorkersAnalyticsEngine, D::clickhouse, R::Remote,    0,     0, O::Always),
    sql("R2 SQL",                    K::R2Sql,               F::R2Sql,                  D::ansi,       R::Remote,       0,     0, O::Always),
    store("Cloudflare Workers KV",   S::CloudflareKv,                                                                   0,        O::Enforced),
    store("Redis",                   S::Redis,                                                                       6379,        O::Interface),
    store("S3",                      S::S3,                                                                             0,        O::Enforced),
  };
}();
// clang-format on

// The position of a kind in the table and in ConnectionConfig.
[[nodiscard]] constexpr std::size_t kind_index(DatabaseKind kind) { return static_cast<std::size_t>(kind); }
[[nodiscard]] constexpr std::size_t kind_index(StoreKind kind) { return database_kind_count + static_cast<std::size_t>(kind); }

[[nodiscard]] constexpr const KindRow& kind_row(std::size_t index) { return kind_table[index]; }
[[nodiscard]] constexpr const KindRow& kind_row(DatabaseKind kind) { return kind_table[kind_index(kind)]; }
[[nodiscard]] constexpr const KindRow& kind_row(StoreKind kind) { return kind_table[kind_index(kind)]; }

// The row of a tag, byte for byte; none for any other text.
[[nodiscard]] constexpr const KindRow* kind_row(std::string_view tag) {
  for (const auto& row : kind_table)
    if (row.tag == tag) return &row;
  return nullptr;
}

// The first kind of a family in table order: the one whose dialect the family's connections
// write literals in (the kinds of one family quote string literals alike).
[[nodiscard]] constexpr const KindRow* first_kind_of(ConnectionVariant family) {
  for (const auto& row : kind_table)
    if (row.family == family) return &row;
  return nullptr;
}

// The tags in kind order; the tag of index i is the one written for it.
inline constexpr std::array<std::string_view, connection_kind_count> connection_tags = [] {
  std::array<std::string_view, connection_kind_count> tags{};
  for (std::size_t i = 0; i < connection_kind_count; ++i) tags[i] = kind_table[i].tag;
  return tags;
}();

// The display names of the SQL kinds, in the order of the data model ("db" arguments).
inline constexpr std::array<std::string_view, database_kind_count> database_kind_names = [] {
  std::array<std::string_view, database_kind_count> names{};
  for (std::size_t i = 0; i < database_kind_count; ++i) names[i] = kind_table[i].tag;
  return names;
}();

// The dialect of the SQL kind at `index` (0 SQLite ... 21 R2 SQL). `index` must be below 22.
[[nodiscard]] constexpr query::Dialect dialect_for_kind(std::size_t index) { return *kind_table.at(index).dialect; }

// The position of an SQL kind by its exact display name; nothing for any other text, letter
// case included, and for the stores.
[[nodiscard]] constexpr std::optional<std::size_t> database_kind_index(std::string_view name) {
  for (std::size_t i = 0; i < database_kind_count; ++i)
    if (kind_table[i].tag == name) return i;
  return std::nullopt;
}

// The dialect of an SQL kind by its exact display name; nothing for an unknown name.
[[nodiscard]] constexpr std::optional<query::Dialect> dialect_for_kind_name(std::string_view name) {
  if (auto index = database_kind_index(name)) return kind_table[*index].dialect;
  return std::nullopt;
}

// The table's own invariants: each row stands at its kind's index, the SQL kinds first.
namespace kind_rows {
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < connection_kind_count; ++i) {
    const auto& row = kind_table[i];
    if (i < database_kind_count) {
      if (!row.sql || kind_index(*row.sql) != i || row.store || !row.dialect || row.family == F::Kv) return false;
    } else {
      if (!row.store || kind_index(*row.store) != i || row.sql || row.dialect || row.family != F::Kv) return false;
    }
  }
  return true;
}
static_assert(rows_in_kind_order());
}  // namespace kind_rows

}  // namespace tessalune::config

#pragma once
// The engine layer's vocabulary: which client family serves each engine kind, and the rules
// every SQL operation applies before it reaches an engine.
//
// | variant (index)                | serves                                  |
// |--------------------------------|-----------------------------------------|
// | Sqlite (0)                     | SQLite, SQLCipher                       |
// | Postgres (1)                   | PostgreSQL, CockroachDB, QuestDB        |
// | MySql (2)                      | MySQL, MariaDB, Manticore Search        |
// | MsSql (3) ... R2Sql (15)       | one engine each                         |
// | DuckDb (16)                    | DuckDB                                  |
// | Kv (17)                        | Cloudflare Workers KV, Redis, S3        |
//
// Refusals, decided before anything is sent:
// | variant                | select, query | execute, transaction, batch insert        |
// |------------------------|---------------|-------------------------------------------|
// | Kv                     | InvalidDatabaseType                                       |
// | WorkersAnalyticsEngine | run           | "Response: Workers Analytics Engine is read-only." |
// | R2Sql                  | run           | "R2 SQL is read-only."                    |
#include <cstdint>
#include <optional>

#include "config/connection.hpp"
#include "database/error.hpp"

namespace tessalune::database {

// The tag of a DatabaseConnection: one per client family, in this fixed order.
enum class ConnectionVariant : std::uint8_t {
  Sqlite,
  Postgres,
  MySql,
  MsSql,
  ClickHouse,
  Databend,
  BigQuery,
  Trino,
  Presto,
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
inline constexpr std::size_t connection_variant_count = 18;

// The client family that serves an SQL engine kind.
[[nodiscard]] ConnectionVariant connection_variant(config::DatabaseKind kind) noexcept;
// The client family of a configuration: its SQL kind's, or Kv for the three store kinds.
[[nodiscard]] ConnectionVariant connection_variant(const config::ConnectionConfig& config) noexcept;

// The SQL operations of the layer, as far as the refusal rules tell them apart.
enum class SqlOperation : std::uint8_t { Select, Query, Execute, Transaction, BatchInsert };

// The error of a write on the read-only engines.
[[nodiscard]] DatabaseError wae_read_only_error();
[[nodiscard]] DatabaseError r2sql_read_only_error();

// The failure an operation reports at once on a connection of `variant`, or none when it runs.
[[nodiscard]] std::optional<DatabaseError> sql_operation_refusal(ConnectionVariant variant, SqlOperation operation);

}  // namespace tessalune::database

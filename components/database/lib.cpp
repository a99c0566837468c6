#include "database/lib.hpp"

#include <array>

namespace tessalune::database {

ConnectionVariant connection_variant(config::DatabaseKind kind) noexcept {
  using K = config::DatabaseKind;
  using V = ConnectionVariant;
  static constexpr std::array<V, config::database_kind_count> families{
      V::Sqlite,     V::Sqlite, V::Postgres,   V::Postgres, V::Postgres, V::MySql,        V::MySql,
      V::MySql,      V::MsSql,  V::ClickHouse, V::Databend, V::BigQuery, V::Trino,        V::Presto,
      V::Databricks, V::DuckDb, V::LibSql,     V::Rqlite,   V::Quenbase, V::CloudflareD1, V::WorkersAnalyticsEngine,
      V::R2Sql};
  static_assert(static_cast<std::size_t>(K::R2Sql) + 1 == families.size());
  return families[static_cast<std::size_t>(kind)];
}

ConnectionVariant connection_variant(const config::ConnectionConfig& config) noexcept {
  if (auto kind = config::database_kind(config)) return connection_variant(*kind);
  return ConnectionVariant::Kv;
}

DatabaseError wae_read_only_error() {
  return DatabaseError::cloudflare(
      CloudflareError::response(CloudflareApi::AnalyticsEngine, "Workers Analytics Engine is read-only."));
}

DatabaseError r2sql_read_only_error() {
  return DatabaseError::cloudflare(CloudflareError::response(CloudflareApi::R2Sql, "R2 SQL is read-only."));
}

std::optional<DatabaseError> sql_operation_refusal(ConnectionVariant variant, SqlOperation operation) {
  if (variant == ConnectionVariant::Kv) return DatabaseError::invalid_database_type();
  const bool writes = operation != SqlOperation::Select && operation != SqlOperation::Query;
  if (writes && variant == ConnectionVariant::WorkersAnalyticsEngine) return wae_read_only_error();
  if (writes && variant == ConnectionVariant::R2Sql) return r2sql_read_only_error();
  return std::nullopt;
}

}  // namespace tessalune::database

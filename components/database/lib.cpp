#include "database/lib.hpp"

namespace tessalune::database {

ConnectionVariant connection_variant(config::DatabaseKind kind) noexcept { return config::kind_row(kind).family; }

ConnectionVariant connection_variant(const config::ConnectionConfig& config) noexcept {
  return config::kind_row(config.index()).family;
}

DatabaseError wae_read_only_error() {
  return DatabaseError::cloudflare(
      CloudflareError::response(CloudflareApi::AnalyticsEngine, "Workers Analytics Engine is read-only."));
}

DatabaseError r2sql_read_only_error() {
  return DatabaseError::cloudflare(CloudflareError::response(CloudflareApi::R2Sql, "R2 SQL is read-only."));
}

bool family_never_writes(ConnectionVariant variant) noexcept {
  for (const auto& row : config::kind_table)
    if (row.family == variant && row.read_only == config::ReadOnly::Always) return true;
  return false;
}

std::optional<DatabaseError> sql_operation_refusal(ConnectionVariant variant, SqlOperation operation) {
  if (variant == ConnectionVariant::Kv) return DatabaseError::invalid_database_type();
  const bool writes = operation != SqlOperation::Select && operation != SqlOperation::Query;
  if (!writes || !family_never_writes(variant)) return std::nullopt;
  // Each such engine words its refusal in its own service's error.
  if (variant == ConnectionVariant::R2Sql) return r2sql_read_only_error();
  return wae_read_only_error();
}

}  // namespace tessalune::database

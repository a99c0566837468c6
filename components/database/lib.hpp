#pragma once
// The engine layer's vocabulary: which client family serves each engine kind (a column of the
// table of kinds, config/kinds.hpp), and the rules every SQL operation applies before it
// reaches an engine.
//
// Refusals, decided before anything is sent:
// | family                             | select, query | execute, transaction, batch insert |
// |------------------------------------|---------------|------------------------------------|
// | Kv (the stores)                    | InvalidDatabaseType                                |
// | a family whose kinds never write   | run           | the family's read-only error       |
//
// The families whose kinds never write are the rows marked ReadOnly::Always; each words the
// refusal in its own service's error (its arm's `read_only_error()`, arm.hpp): Workers Analytics
// Engine "Response: Workers Analytics Engine is read-only.", R2 SQL "R2 SQL is read-only.".
#include <cstdint>
#include <optional>

#include "config/connection.hpp"
#include "config/kinds.hpp"
#include "database/error.hpp"

namespace tessalune::database {

// The tag of a DatabaseConnection: one per client family, in this fixed order.
using config::connection_variant_count;
using config::ConnectionVariant;

// The client family that serves an SQL engine kind.
[[nodiscard]] ConnectionVariant connection_variant(config::DatabaseKind kind) noexcept;
// The client family of a configuration: its kind's row says (Kv for the three store kinds).
[[nodiscard]] ConnectionVariant connection_variant(const config::ConnectionConfig& config) noexcept;

// The SQL operations of the layer, as far as the refusal rules tell them apart.
enum class SqlOperation : std::uint8_t { Select, Query, Execute, Transaction, BatchInsert };

[[nodiscard]] constexpr bool is_write(SqlOperation operation) noexcept {
  return operation != SqlOperation::Select && operation != SqlOperation::Query;
}

// Whether the kinds of `variant` never write (rows marked ReadOnly::Always).
[[nodiscard]] constexpr bool family_never_writes(ConnectionVariant variant) noexcept {
  for (const auto& row : config::kind_table)
    if (row.family == variant && row.read_only == config::ReadOnly::Always) return true;
  return false;
}

// The failure an operation reports at once on a connection of `variant`, or none when it runs.
// (Defined beside the arms, operations.cpp: the family's arm words a read-only refusal.)
[[nodiscard]] std::optional<DatabaseError> sql_operation_refusal(ConnectionVariant variant, SqlOperation operation);

}  // namespace tessalune::database

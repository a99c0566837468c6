// The batch-insert frame over every arm.
#include "database/operations.hpp"

#include "duckdb/adapter.hpp"
#include "sqlite/adapter.hpp"

namespace tessalune::database {
namespace {

// The file engines' adapters draw statements through a copyable callable; the batch itself is
// shared by its copies and each statement is still written just before it runs.
std::function<std::optional<std::string>()> statement_source(batch_insert::BatchInsertStatements statements) {
  auto shared = std::make_shared<batch_insert::BatchInsertStatements>(std::move(statements));
  return [shared] { return shared->next_insert_batch(); };
}

Task<Result<void, DatabaseError>> arm_batch_insert(PostgresConnection c, batch_insert::BatchInsertStatements s) {
  return postgres_batch_insert(std::move(c), std::move(s));
}
Task<Result<void, DatabaseError>> arm_batch_insert(sqlite::DriverConnection c, batch_insert::BatchInsertStatements s) {
  return sqlite::sqlite_kind_batch_insert(std::move(c), statement_source(std::move(s)));
}
Task<Result<void, DatabaseError>> arm_batch_insert(duckdb::DuckDbConnection c, batch_insert::BatchInsertStatements s) {
  return duckdb::duckdb_kind_batch_insert(std::move(c), statement_source(std::move(s)));
}
Task<Result<void, DatabaseError>> arm_batch_insert(MySqlConnection c, batch_insert::BatchInsertStatements s) {
  return mysql_arm_batch_insert(std::move(c), std::move(s));
}
Task<Result<void, DatabaseError>> arm_batch_insert(MsSqlConnection c, batch_insert::BatchInsertStatements s) {
  return mssql_arm_batch_insert(std::move(c), std::move(s));
}

}  // namespace

Task<Result<void, DatabaseError>> database_batch_insert(DatabaseConnection connection,
                                                        batch_insert::BatchInsertStatements statements) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::BatchInsert))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&statements](auto arm) { return arm_batch_insert(std::move(arm), std::move(statements)); },
                        std::move(connection));
  co_return co_await std::move(run);
}

}  // namespace tessalune::database

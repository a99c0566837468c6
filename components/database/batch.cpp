// The batch-insert frame over every arm.
#include "database/operations.hpp"

namespace tessalune::database {
namespace {

DatabaseError batch_not_available() { return DatabaseError::io(IoError::other("batch insert is not available for this database")); }

Task<Result<void, DatabaseError>> arm_batch_insert(PostgresConnection c, batch_insert::BatchInsertStatements s) {
  return postgres_batch_insert(std::move(c), std::move(s));
}
Task<Result<void, DatabaseError>> arm_batch_insert(sqlite::DriverConnection, batch_insert::BatchInsertStatements) {
  co_return Unexpected(batch_not_available());
}
Task<Result<void, DatabaseError>> arm_batch_insert(duckdb::DuckDbConnection, batch_insert::BatchInsertStatements) {
  co_return Unexpected(batch_not_available());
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

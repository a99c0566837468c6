#include "database/operations.hpp"

namespace tessalune::database {

// The Postgres arm (postgres.cpp).
Task<Result<Rows, DatabaseError>> postgres_select(PostgresConnection connection, std::string sql);
Task<Result<SqlQueryResult, DatabaseError>> postgres_query(PostgresConnection connection, std::string sql);
Task<Result<void, DatabaseError>> postgres_execute(PostgresConnection connection, std::string sql);

ConnectionVariant connection_variant(const DatabaseConnection& connection) noexcept {
  static_assert(std::variant_size_v<DatabaseConnection> == 1, "name the new arm's family here");
  (void)connection;
  return ConnectionVariant::Postgres;
}

std::string join_transaction_statements(const std::vector<std::string>& statements) {
  std::string joined;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += statements[i];
  }
  return joined;
}

Task<Result<Rows, DatabaseError>> database_select(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Select))
    co_return Unexpected(std::move(*refused));
  co_return co_await postgres_select(std::get<PostgresConnection>(connection), std::move(sql));
}

Task<Result<SqlQueryResult, DatabaseError>> database_query(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Query))
    co_return Unexpected(std::move(*refused));
  co_return co_await postgres_query(std::get<PostgresConnection>(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> database_execute(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Execute))
    co_return Unexpected(std::move(*refused));
  co_return co_await postgres_execute(std::get<PostgresConnection>(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> database_transaction(DatabaseConnection connection,
                                                       std::vector<std::string> statements) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Transaction))
    co_return Unexpected(std::move(*refused));
  co_return co_await postgres_execute(std::get<PostgresConnection>(connection), join_transaction_statements(statements));
}

}  // namespace tessalune::database

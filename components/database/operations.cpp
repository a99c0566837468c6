#include "database/operations.hpp"

#include "duckdb/adapter.hpp"
#include "sqlite/adapter.hpp"

namespace tessalune::database {

// The Postgres arm (postgres.cpp).
Task<Result<Rows, DatabaseError>> postgres_select(PostgresConnection connection, std::string sql);
Task<Result<SqlQueryResult, DatabaseError>> postgres_query(PostgresConnection connection, std::string sql);
Task<Result<void, DatabaseError>> postgres_execute(PostgresConnection connection, std::string sql);

ConnectionVariant connection_variant(const DatabaseConnection& connection) noexcept {
  static_assert(std::variant_size_v<DatabaseConnection> == 3, "name the new arm's family here");
  switch (connection.index()) {
    case 1: return ConnectionVariant::Sqlite;
    case 2: return ConnectionVariant::DuckDb;
    default: return ConnectionVariant::Postgres;
  }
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
  if (auto* file = std::get_if<sqlite::DriverConnection>(&connection))
    co_return co_await sqlite::sqlite_kind_select(*file, std::move(sql));
  if (auto* duck = std::get_if<duckdb::DuckDbConnection>(&connection))
    co_return co_await duckdb::duckdb_kind_select(*duck, std::move(sql));
  co_return co_await postgres_select(std::get<PostgresConnection>(connection), std::move(sql));
}

Task<Result<SqlQueryResult, DatabaseError>> database_query(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Query))
    co_return Unexpected(std::move(*refused));
  if (auto* file = std::get_if<sqlite::DriverConnection>(&connection))
    co_return co_await sqlite::sqlite_kind_query(*file, std::move(sql));
  if (auto* duck = std::get_if<duckdb::DuckDbConnection>(&connection))
    co_return co_await duckdb::duckdb_kind_query(*duck, std::move(sql));
  co_return co_await postgres_query(std::get<PostgresConnection>(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> database_execute(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Execute))
    co_return Unexpected(std::move(*refused));
  if (auto* file = std::get_if<sqlite::DriverConnection>(&connection))
    co_return co_await sqlite::sqlite_kind_execute(*file, std::move(sql));
  if (auto* duck = std::get_if<duckdb::DuckDbConnection>(&connection))
    co_return co_await duckdb::duckdb_kind_execute(*duck, std::move(sql));
  co_return co_await postgres_execute(std::get<PostgresConnection>(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> database_transaction(DatabaseConnection connection,
                                                       std::vector<std::string> statements) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Transaction))
    co_return Unexpected(std::move(*refused));
  if (auto* file = std::get_if<sqlite::DriverConnection>(&connection))
    co_return co_await sqlite::sqlite_kind_transaction(*file, std::move(statements));
  if (auto* duck = std::get_if<duckdb::DuckDbConnection>(&connection))
    co_return co_await duckdb::duckdb_kind_transaction(*duck, std::move(statements));
  co_return co_await postgres_execute(std::get<PostgresConnection>(connection), join_transaction_statements(statements));
}

}  // namespace tessalune::database

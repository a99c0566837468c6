#include "database/operations.hpp"

#include "duckdb/adapter.hpp"
#include "sqlite/adapter.hpp"

namespace tessalune::database {
namespace {

// Each operation is one overload per arm; `arm_of` picks it for the connection's alternative.
Task<Result<Rows, DatabaseError>> arm_select(PostgresConnection c, std::string sql) {
  return postgres_select(std::move(c), std::move(sql));
}
Task<Result<Rows, DatabaseError>> arm_select(sqlite::DriverConnection c, std::string sql) {
  return sqlite::sqlite_kind_select(std::move(c), std::move(sql));
}
Task<Result<Rows, DatabaseError>> arm_select(duckdb::DuckDbConnection c, std::string sql) {
  return duckdb::duckdb_kind_select(std::move(c), std::move(sql));
}
Task<Result<Rows, DatabaseError>> arm_select(MySqlConnection c, std::string sql) {
  return mysql_arm_select(std::move(c), std::move(sql));
}
Task<Result<Rows, DatabaseError>> arm_select(MsSqlConnection c, std::string sql) {
  return mssql_arm_select(std::move(c), std::move(sql));
}

Task<Result<SqlQueryResult, DatabaseError>> arm_query(PostgresConnection c, std::string sql) {
  return postgres_query(std::move(c), std::move(sql));
}
Task<Result<SqlQueryResult, DatabaseError>> arm_query(sqlite::DriverConnection c, std::string sql) {
  return sqlite::sqlite_kind_query(std::move(c), std::move(sql));
}
Task<Result<SqlQueryResult, DatabaseError>> arm_query(duckdb::DuckDbConnection c, std::string sql) {
  return duckdb::duckdb_kind_query(std::move(c), std::move(sql));
}
Task<Result<SqlQueryResult, DatabaseError>> arm_query(MySqlConnection c, std::string sql) {
  return mysql_arm_query(std::move(c), std::move(sql));
}
Task<Result<SqlQueryResult, DatabaseError>> arm_query(MsSqlConnection c, std::string sql) {
  return mssql_arm_query(std::move(c), std::move(sql));
}

Task<Result<void, DatabaseError>> arm_execute(PostgresConnection c, std::string sql) {
  return postgres_execute(std::move(c), std::move(sql));
}
Task<Result<void, DatabaseError>> arm_execute(sqlite::DriverConnection c, std::string sql) {
  return sqlite::sqlite_kind_execute(std::move(c), std::move(sql));
}
Task<Result<void, DatabaseError>> arm_execute(duckdb::DuckDbConnection c, std::string sql) {
  return duckdb::duckdb_kind_execute(std::move(c), std::move(sql));
}
Task<Result<void, DatabaseError>> arm_execute(MySqlConnection c, std::string sql) {
  return mysql_arm_execute(std::move(c), std::move(sql));
}
Task<Result<void, DatabaseError>> arm_execute(MsSqlConnection c, std::string sql) {
  return mssql_arm_execute(std::move(c), std::move(sql));
}

using Statements = std::vector<std::string>;
Task<Result<void, DatabaseError>> arm_transaction(PostgresConnection c, Statements s) {
  return postgres_execute(std::move(c), join_transaction_statements(s));
}
Task<Result<void, DatabaseError>> arm_transaction(sqlite::DriverConnection c, Statements s) {
  return sqlite::sqlite_kind_transaction(std::move(c), std::move(s));
}
Task<Result<void, DatabaseError>> arm_transaction(duckdb::DuckDbConnection c, Statements s) {
  return duckdb::duckdb_kind_transaction(std::move(c), std::move(s));
}
Task<Result<void, DatabaseError>> arm_transaction(MySqlConnection c, Statements s) {
  return mysql_arm_transaction(std::move(c), std::move(s));
}
Task<Result<void, DatabaseError>> arm_transaction(MsSqlConnection c, Statements s) {
  return mssql_arm_transaction(std::move(c), std::move(s));
}

}  // namespace

ConnectionVariant connection_variant(const DatabaseConnection& connection) noexcept {
  struct Family {
    ConnectionVariant operator()(const PostgresConnection&) const { return ConnectionVariant::Postgres; }
    ConnectionVariant operator()(const sqlite::DriverConnection&) const { return ConnectionVariant::Sqlite; }
    ConnectionVariant operator()(const duckdb::DuckDbConnection&) const { return ConnectionVariant::DuckDb; }
    ConnectionVariant operator()(const MySqlConnection&) const { return ConnectionVariant::MySql; }
    ConnectionVariant operator()(const MsSqlConnection&) const { return ConnectionVariant::MsSql; }
  };
  return std::visit(Family{}, connection);
}

std::string join_transaction_statements(const std::vector<std::string>& statements) {
  std::string joined;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += statements[i];
  }
  return joined;
}

// The arm's task is made outside the visit and awaited here: a coroutine lambda would have to
// capture the text, which g++ 12 frees twice.
Task<Result<Rows, DatabaseError>> database_select(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Select))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&sql](auto arm) { return arm_select(std::move(arm), std::move(sql)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<SqlQueryResult, DatabaseError>> database_query(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Query))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&sql](auto arm) { return arm_query(std::move(arm), std::move(sql)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<void, DatabaseError>> database_execute(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Execute))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&sql](auto arm) { return arm_execute(std::move(arm), std::move(sql)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<void, DatabaseError>> database_transaction(DatabaseConnection connection, std::vector<std::string> statements) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Transaction))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&statements](auto arm) { return arm_transaction(std::move(arm), std::move(statements)); },
                        std::move(connection));
  co_return co_await std::move(run);
}

}  // namespace tessalune::database

// Each operation: the refusal rules, then one visit that hands the connection to its arm.
#include "database/operations.hpp"

namespace tessalune::database {

ConnectionVariant connection_variant(const DatabaseConnection& connection) noexcept {
  return std::visit([](const auto& c) { return ArmOf<decltype(c)>::family; }, connection);
}

std::string join_transaction_statements(const std::vector<std::string>& statements) {
  std::string joined;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += statements[i];
  }
  return joined;
}

// The arm's task is made inside the visit and awaited after it: a coroutine lambda would have
// to capture the text, which g++ 12 frees twice.
Task<Result<Rows, DatabaseError>> database_select(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Select))
    co_return Unexpected(std::move(*refused));
  auto run =
      std::visit([&sql](auto c) { return ArmOf<decltype(c)>::select(std::move(c), std::move(sql)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<SqlQueryResult, DatabaseError>> database_query(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Query))
    co_return Unexpected(std::move(*refused));
  auto run =
      std::visit([&sql](auto c) { return ArmOf<decltype(c)>::query(std::move(c), std::move(sql)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<void, DatabaseError>> database_execute(DatabaseConnection connection, std::string sql) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Execute))
    co_return Unexpected(std::move(*refused));
  auto run =
      std::visit([&sql](auto c) { return ArmOf<decltype(c)>::execute(std::move(c), std::move(sql)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<void, DatabaseError>> database_transaction(DatabaseConnection connection, std::vector<std::string> statements) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::Transaction))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&statements](auto c) { return ArmOf<decltype(c)>::transaction(std::move(c), std::move(statements)); },
                        std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<void, DatabaseError>> database_batch_insert(DatabaseConnection connection,
                                                        batch_insert::BatchInsertStatements statements) {
  if (auto refused = sql_operation_refusal(connection_variant(connection), SqlOperation::BatchInsert))
    co_return Unexpected(std::move(*refused));
  auto run = std::visit([&statements](auto c) { return ArmOf<decltype(c)>::batch_insert(std::move(c), std::move(statements)); },
                        std::move(connection));
  co_return co_await std::move(run);
}

namespace {

template <class C>
Task<Result<CancelOutcome, DatabaseError>> cancel_on(C connection) {
  if constexpr (requires { cancel_statement(connection); })
    co_return co_await cancel_statement(connection);
  else
    co_return CancelOutcome::Unsupported;
}

template <class C>
Task<void> abandon_on(C connection) {
  if constexpr (requires { abandon_statement(connection); }) co_await abandon_statement(connection);
  co_return;
}

}  // namespace

Task<Result<CancelOutcome, DatabaseError>> database_cancel(DatabaseConnection connection) {
  auto run = std::visit([](auto c) { return cancel_on(std::move(c)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<void> database_abandon(DatabaseConnection connection) {
  auto run = std::visit([](auto c) { return abandon_on(std::move(c)); }, std::move(connection));
  co_await std::move(run);
}

}  // namespace tessalune::database

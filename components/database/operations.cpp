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

namespace {

// Whether arm `A` runs `operation`: the stores run no SQL, and a family whose kinds never write
// runs no writes.
template <class A>
constexpr bool runs(SqlOperation operation) {
  return is_write(operation) ? WritingArm<A> : ReadingArm<A>;
}

// What `operation` answers at once on a connection of arm `A` (exactly where `runs` is false),
// or none: a family that reads refuses the writes in its own words; the stores answer that the
// operation should not occur.
template <class A>
std::optional<DatabaseError> refusal_of(SqlOperation operation) {
  if constexpr (!ReadingArm<A>) {
    return DatabaseError::invalid_database_type();
  } else if constexpr (!WritingArm<A>) {
    if (is_write(operation)) return A::read_only_error();
  }
  return std::nullopt;
}

template <class T>
Task<Result<T, DatabaseError>> refused(DatabaseError error) {
  co_return Unexpected(std::move(error));
}

// Hands the connection to its arm through `call` (`call.template operator()<Arm>(connection)`
// makes the entry point's task), or answers the arm's refusal without reaching it. The task is
// made inside the visit and awaited by the caller: a coroutine lambda would have to capture the
// text, which g++ 12 frees twice.
template <SqlOperation operation, class T, class Call>
Task<Result<T, DatabaseError>> on_arm(DatabaseConnection connection, Call call) {
  return std::visit(
      [&call]<class C>(C c) -> Task<Result<T, DatabaseError>> {
        using A = ArmOf<C>;
        if constexpr (runs<A>(operation))
          return call.template operator()<A>(std::move(c));
        else
          return refused<T>(*refusal_of<A>(operation));
      },
      std::move(connection));
}

}  // namespace

std::optional<DatabaseError> sql_operation_refusal(ConnectionVariant variant, SqlOperation operation) {
  std::optional<DatabaseError> refusal;
  EngineArms::with_family(variant, [&]<class A>() { refusal = refusal_of<A>(operation); });
  return refusal;
}

Task<Result<Rows, DatabaseError>> database_select(DatabaseConnection connection, std::string sql) {
  co_return co_await on_arm<SqlOperation::Select, Rows>(
      std::move(connection), [&sql]<class A>(typename A::Connection c) { return A::select(std::move(c), std::move(sql)); });
}

Task<Result<SqlQueryResult, DatabaseError>> database_query(DatabaseConnection connection, std::string sql) {
  co_return co_await on_arm<SqlOperation::Query, SqlQueryResult>(
      std::move(connection), [&sql]<class A>(typename A::Connection c) { return A::query(std::move(c), std::move(sql)); });
}

Task<Result<void, DatabaseError>> database_execute(DatabaseConnection connection, std::string sql) {
  co_return co_await on_arm<SqlOperation::Execute, void>(
      std::move(connection), [&sql]<class A>(typename A::Connection c) { return A::execute(std::move(c), std::move(sql)); });
}

Task<Result<void, DatabaseError>> database_transaction(DatabaseConnection connection, std::vector<std::string> statements) {
  co_return co_await on_arm<SqlOperation::Transaction, void>(
      std::move(connection),
      [&statements]<class A>(typename A::Connection c) { return A::transaction(std::move(c), std::move(statements)); });
}

Task<Result<void, DatabaseError>> database_batch_insert(DatabaseConnection connection,
                                                        batch_insert::BatchInsertStatements statements) {
  co_return co_await on_arm<SqlOperation::BatchInsert, void>(
      std::move(connection),
      [&statements]<class A>(typename A::Connection c) { return A::batch_insert(std::move(c), std::move(statements)); });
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

template <class C>
Task<std::optional<bool>> in_transaction_on(C connection) {
  if constexpr (requires { in_user_transaction(connection); })
    co_return in_user_transaction(connection);
  else
    co_return std::nullopt;
}

}  // namespace

Task<std::optional<bool>> database_in_transaction(DatabaseConnection connection) {
  auto run = std::visit([](auto c) { return in_transaction_on(std::move(c)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<Result<CancelOutcome, DatabaseError>> database_cancel(DatabaseConnection connection) {
  auto run = std::visit([](auto c) { return cancel_on(std::move(c)); }, std::move(connection));
  co_return co_await std::move(run);
}

Task<void> database_abandon(DatabaseConnection connection) {
  auto run = std::visit([](auto c) { return abandon_on(std::move(c)); }, std::move(connection));
  co_await std::move(run);
}

}  // namespace tessalune::database

// The Trino arm: the kind picks the header family; every operation is the client's own.
#include "database/trino_arm.hpp"

#include "database/concurrent.hpp"
#include "presto/adapter.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t trino_index = config::kind_index(config::DatabaseKind::Trino);
constexpr std::size_t presto_index = config::kind_index(config::DatabaseKind::Presto);
// INSERT statements of one batch in flight at once.
constexpr std::size_t batch_statements_in_flight = 100;

}  // namespace

template <>
Task<Result<std::optional<std::string>, DatabaseError>> TrinoArm::test(config::ConnectionConfig config) {
  std::optional<Result<std::string, DatabaseError>> version;
  if (auto* trino = std::get_if<trino_index>(&config))
    version = co_await trino::trino_kind_test(std::move(*trino));
  else
    version = co_await presto::presto_kind_test(std::move(std::get<presto_index>(config)));
  if (!*version) co_return Unexpected(std::move(version->error()));
  co_return std::optional<std::string>(std::move(**version));
}

template <>
Task<Result<TrinoArm::Connection, DatabaseError>> TrinoArm::connect(config::ConnectionConfig config) {
  if (auto* trino = std::get_if<trino_index>(&config)) co_return co_await trino::trino_kind_connect(std::move(*trino));
  co_return co_await presto::presto_kind_connect(std::move(std::get<presto_index>(config)));
}

template <>
Task<Result<Rows, DatabaseError>> TrinoArm::select(Connection connection, std::string sql) {
  return trino::coordinator_select(std::move(connection), std::move(sql));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> TrinoArm::query(Connection connection, std::string sql) {
  return trino::coordinator_query(std::move(connection), std::move(sql));
}

template <>
Task<Result<void, DatabaseError>> TrinoArm::execute(Connection connection, std::string sql) {
  return trino::coordinator_execute(std::move(connection), std::move(sql));
}

template <>
Task<Result<void, DatabaseError>> TrinoArm::transaction(Connection connection, std::vector<std::string> statements) {
  return trino::coordinator_transaction(std::move(connection), std::move(statements));
}

template <>
Task<Result<void, DatabaseError>> TrinoArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  const auto copy =
      std::make_shared<const trino::StatementClient>(co_await trino::coordinator_client_copy(std::move(connection)));
  // Each statement runs on a further copy, so one reply's session changes reach no other.
  StatementAction action = [copy](std::string sql) { return trino::coordinator_run_query(*copy, std::move(sql)); };
  co_return co_await execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action));
}

}  // namespace tessalune::database

// The ClickHouse arm over the HTTP-interface client.
#include "database/clickhouse_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/client_rows.hpp"
#include "database/concurrent.hpp"
#include "database/sequences.hpp"
#include "database/settings.hpp"
#include "proxy/lib.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t clickhouse_index = config::kind_index(config::DatabaseKind::ClickHouse);
// INSERT statements of one batch in flight at once; the session lets one through at a time,
// the others wait their turn without holding the window.
constexpr std::size_t batch_statements_in_flight = 100;
constexpr std::string_view version_statement = "SELECT concat('ClickHouse version: ', version());";

Task<Result<clickhouse::ClickHouseClient, DatabaseError>> build_client(config::ConnectionConfig config) {
  ClickHouseClientSettings completed = clickhouse_client_config(std::move(std::get<clickhouse_index>(config)));
  clickhouse::ClientSettings settings{completed.protocol,
                                      std::move(completed.host),
                                      completed.port,
                                      std::move(completed.user),
                                      std::move(completed.password),
                                      std::move(completed.database),
                                      nullptr};
  if (completed.proxy)
    settings.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(std::move(*completed.proxy)));
  auto client = clickhouse::client_new(std::move(settings), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(clickhouse_error(std::move(client.error())));
  co_return std::move(*client);
}

Task<Result<clickhouse::QueryResult, DatabaseError>> run_statement(clickhouse::ClickHouseClient client, std::string sql) {
  auto result = co_await clickhouse::clickhouse_query(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(clickhouse_error(std::move(result.error())));
  co_return std::move(*result);
}

Task<Result<clickhouse::QueryResult, DatabaseError>> locked_statement(std::shared_ptr<ClickHouseState> state, std::string sql) {
  return timed_under_lock(std::move(state), nullptr,
                          [sql = std::move(sql)](ClickHouseState& s) mutable { return run_statement(s.client, std::move(sql)); });
}

Task<Result<void, DatabaseError>> run_dropped(clickhouse::ClickHouseClient client, std::string sql) {
  co_return done_of_statement(co_await run_statement(std::move(client), std::move(sql)));
}

Task<Result<void, DatabaseError>> in_sequence(clickhouse::ClickHouseClient client, std::vector<std::string> statements) {
  TextRunner runner = [client = std::move(client)](std::string sql) { return run_dropped(client, std::move(sql)); };
  co_return co_await run_in_sequence(std::move(statements), std::move(runner));
}

}  // namespace

DatabaseError clickhouse_error(clickhouse::ClickHouseError error) {
  const auto kind = static_cast<ClickHouseErrorKind>(static_cast<std::uint8_t>(error.kind));
  return DatabaseError::clickhouse(ClickHouseError(kind, {std::move(error.text)}));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> ClickHouseArm::test(config::ConnectionConfig config) {
  auto client = co_await build_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return version_of_statement(co_await run_statement(std::move(*client), std::string(version_statement)));
}

template <>
Task<Result<ClickHouseConnection, DatabaseError>> ClickHouseArm::connect(config::ConnectionConfig config) {
  auto client = co_await build_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return ClickHouseConnection{std::make_shared<ClickHouseState>(std::move(*client))};
}

template <>
Task<Result<Rows, DatabaseError>> ClickHouseArm::select(Connection connection, std::string sql) {
  co_return rows_of_statement(co_await locked_statement(std::move(connection.state), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> ClickHouseArm::query(Connection connection, std::string sql) {
  // The server reports no count of changed rows.
  co_return query_result_of_statement<RowsAffected::uncounted>(
      co_await locked_statement(std::move(connection.state), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> ClickHouseArm::execute(Connection connection, std::string sql) {
  co_return done_of_statement(co_await locked_statement(std::move(connection.state), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> ClickHouseArm::transaction(Connection connection, std::vector<std::string> statements) {
  return timed_under_lock(std::move(connection.state), nullptr, [statements = std::move(statements)](ClickHouseState& s) mutable {
    return in_sequence(s.client, std::move(statements));
  });
}

template <>
Task<Result<void, DatabaseError>> ClickHouseArm::batch_insert(Connection connection,
                                                              batch_insert::BatchInsertStatements statements) {
  std::optional<clickhouse::ClickHouseClient> copy;
  {
    auto guard = co_await connection.state->lock.lock();
    copy = connection.state->client;
  }
  StatementAction action = [copy = std::move(*copy)](std::string sql) { return run_dropped(copy, std::move(sql)); };
  co_return co_await execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action));
}

}  // namespace tessalune::database

// The ClickHouse arm over the HTTP-interface client.
#include "database/clickhouse_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/random.hpp"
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
// How long a KILL QUERY may take before Stop or a close gives up on it.
constexpr std::chrono::milliseconds kill_time_limit{5000};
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

Task<Result<clickhouse::QueryResult, DatabaseError>> run_statement(clickhouse::ClickHouseClient client, std::string sql,
                                                                   std::string query_id) {
  auto result = co_await clickhouse::clickhouse_query(std::move(client), std::move(sql), std::move(query_id));
  if (!result) co_return Unexpected(clickhouse_error(std::move(result.error())));
  co_return std::move(*result);
}

Task<Result<clickhouse::QueryResult, DatabaseError>> locked_statement(std::shared_ptr<ClickHouseState> state, std::string sql) {
  return timed_under_lock(std::move(state), nullptr, [sql = std::move(sql)](ClickHouseState& s) mutable {
    // The statement runs under an id of ours, by which Stop kills it.
    std::string query_id = core::uuid_v4();
    return InFlight::run(s.in_flight, run_statement(s.client, std::move(sql), query_id), query_id);
  });
}

Task<Result<void, DatabaseError>> run_dropped(clickhouse::ClickHouseClient client, std::string sql) {
  co_return done_of_statement(co_await run_statement(std::move(client), std::move(sql), std::string()));
}

Task<Result<void, DatabaseError>> in_sequence(clickhouse::ClickHouseClient client, std::vector<std::string> statements) {
  TextRunner runner = [client = std::move(client)](std::string sql) { return run_dropped(client, std::move(sql)); };
  co_return co_await run_in_sequence(std::move(statements), std::move(runner));
}

// Asks the server to kill the statements running under `query_ids`; Unsupported when none could
// be asked (the ids of transactions and batches are the server's own).
Task<CancelOutcome> kill_queries(clickhouse::ClickHouseClient client, std::vector<std::string> query_ids) {
  bool asked = false;
  for (auto& id : query_ids) {
    if (id.empty()) continue;
    if (co_await clickhouse::clickhouse_kill_query(client, std::move(id), kill_time_limit)) asked = true;
  }
  co_return asked ? CancelOutcome::Sent : CancelOutcome::Unsupported;
}

}  // namespace

DatabaseError clickhouse_error(clickhouse::ClickHouseError error) {
  if (error.kind == clickhouse::ErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(std::move(error.text));
  const auto kind = static_cast<ClickHouseErrorKind>(static_cast<std::uint8_t>(error.kind));
  return DatabaseError::clickhouse(ClickHouseError(kind, {std::move(error.text)}));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> ClickHouseArm::test(config::ConnectionConfig config) {
  auto client = co_await build_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return version_of_statement(co_await run_statement(std::move(*client), std::string(version_statement), std::string()));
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
    return InFlight::run(s.in_flight, in_sequence(s.client, std::move(statements)));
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
  co_return co_await InFlight::run(connection.state->in_flight,
                                   execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action)));
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const ClickHouseConnection& connection) {
  // The request is aborted at once; the server, which may go on without its client, is then
  // asked to kill the statement.
  auto query_ids = connection.state->in_flight->abort();
  if (query_ids.empty()) co_return CancelOutcome::Idle;
  co_return co_await kill_queries(connection.state->client, std::move(query_ids));
}

Task<void> abandon_statement(const ClickHouseConnection& connection) {
  auto query_ids = connection.state->in_flight->abort();
  if (!query_ids.empty()) (void)co_await kill_queries(connection.state->client, std::move(query_ids));
}

}  // namespace tessalune::database

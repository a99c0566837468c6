// The ClickHouse arm over the HTTP-interface client.
#include "database/clickhouse_arm.hpp"

#include "core/random.hpp"
#include "database/sequences.hpp"

namespace tessalune::database {

namespace {

// How long a KILL QUERY may take before Stop or a close gives up on it.
constexpr std::chrono::milliseconds kill_time_limit{5000};

Task<Result<clickhouse::QueryResult, DatabaseError>> run_statement(clickhouse::ClickHouseClient client, std::string sql,
                                                                   std::string query_id) {
  auto result = co_await clickhouse::clickhouse_query(std::move(client), std::move(sql), std::move(query_id));
  if (!result) co_return Unexpected(DatabaseError::clickhouse(std::move(result.error())));
  co_return std::move(*result);
}

Task<Result<void, DatabaseError>> run_dropped(clickhouse::ClickHouseClient client, std::string sql) {
  co_return done_of_statement(co_await run_statement(std::move(client), std::move(sql), std::string()));
}

// Asks the server to kill the statements running under `query_ids`: Sent when it kills one, Idle
// when it was asked but none ran any more (they had finished, and Stop must not say the server
// cancelled them), Unsupported when none could be asked (the ids of transactions and batches are
// the server's own).
Task<CancelOutcome> kill_queries(clickhouse::ClickHouseClient client, std::vector<std::string> query_ids) {
  bool asked = false;
  bool killed = false;
  for (auto& id : query_ids) {
    if (id.empty()) continue;
    auto answer = co_await clickhouse::clickhouse_kill_query(client, std::move(id), kill_time_limit);
    if (!answer) continue;
    asked = true;
    killed = killed || *answer;
  }
  co_return killed ? CancelOutcome::Sent : asked ? CancelOutcome::Idle : CancelOutcome::Unsupported;
}

}  // namespace

Task<Result<clickhouse::QueryResult, DatabaseError>> ClickHouseFamily::run(clickhouse::ClickHouseClient client, std::string sql) {
  return run_statement(std::move(client), std::move(sql), std::string());
}

Task<Result<clickhouse::QueryResult, DatabaseError>> ClickHouseFamily::statement(ClickHouseState& state, std::string sql) {
  std::string query_id = core::uuid_v4();
  return InFlight::run(state.in_flight, run_statement(state.client, std::move(sql), query_id), query_id);
}

Task<Result<void, DatabaseError>> ClickHouseFamily::in_session(ClickHouseState& state, std::vector<std::string> statements) {
  TextRunner runner = [client = state.client](std::string sql) { return run_dropped(client, std::move(sql)); };
  return run_in_sequence(std::move(statements), std::move(runner));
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

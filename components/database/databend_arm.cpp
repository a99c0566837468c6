// The Databend arm over the HTTP query API client.
#include "database/databend_arm.hpp"

#include "database/sequences.hpp"

namespace tessalune::database {

namespace {

// How long the kill may take before Stop or a close gives up on it.
constexpr std::chrono::milliseconds kill_time_limit{5000};

// `client` is a plain pointer used across the await, so the caller must keep the client alive
// until the task ends. A null `progress` means that no kill address is wanted.
Task<Result<databend::QueryResult, DatabaseError>> run_statement(databend::DatabendClient* client, std::string sql,
                                                                 std::shared_ptr<databend::QueryProgress> progress) {
  auto result = co_await databend::databend_query(client, std::move(sql), std::move(progress));
  if (!result) co_return Unexpected(DatabaseError::databend(std::move(result.error())));
  co_return std::move(*result);
}

Task<Result<void, DatabaseError>> run_dropped(databend::DatabendClient* client, std::string sql) {
  co_return done_of_statement(co_await run_statement(client, std::move(sql), nullptr));
}

// Aborts the local request first; when there was none to abort, the answer is Idle and nothing is
// posted. A missing address or a failed kill gives Unsupported, although the local request is
// already gone. `state` is held by value so that the client outlives the await.
Task<CancelOutcome> kill_running(std::shared_ptr<DatabendState> state) {
  if (state->in_flight->abort().empty()) co_return CancelOutcome::Idle;
  std::string kill_uri = state->progress->kill_uri();
  if (kill_uri.empty()) co_return CancelOutcome::Unsupported;
  // The kill reads only the client's address and credentials, which no statement changes.
  auto killed = co_await databend::databend_kill(&state->client, std::move(kill_uri), kill_time_limit);
  co_return killed ? CancelOutcome::Sent : CancelOutcome::Unsupported;
}

}  // namespace

// Awaits here instead of returning the inner task, because `client` lives in this coroutine's
// frame and the pointer to it would otherwise dangle.
Task<Result<databend::QueryResult, DatabaseError>> DatabendFamily::run(databend::DatabendClient client, std::string sql) {
  co_return co_await run_statement(&client, std::move(sql), nullptr);
}

Task<Result<databend::QueryResult, DatabaseError>> DatabendFamily::statement(DatabendState& state, std::string sql) {
  return InFlight::run(state.in_flight, run_statement(&state.client, std::move(sql), state.progress));
}

// Takes no lock itself. The runner keeps a pointer into `state`, so the state must outlive the
// returned task.
Task<Result<void, DatabaseError>> DatabendFamily::in_session(DatabendState& state, std::vector<std::string> statements) {
  TextRunner runner = [client = &state.client](std::string sql) { return run_dropped(client, std::move(sql)); };
  return run_bracketed(std::move(statements), databend_brackets, std::move(runner));
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const DatabendConnection& connection) {
  co_return co_await kill_running(connection.state);
}

Task<void> abandon_statement(const DatabendConnection& connection) { (void)co_await kill_running(connection.state); }

}  // namespace tessalune::database

// The Databend arm over the HTTP query API client.
#include "database/databend_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/client_rows.hpp"
#include "database/concurrent.hpp"
#include "database/sequences.hpp"
#include "database/settings.hpp"
#include "proxy/lib.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t databend_index = config::kind_index(config::DatabaseKind::Databend);
constexpr std::size_t batch_statements_in_flight = 100;
constexpr std::string_view version_statement = "SELECT version();";

Task<Result<databend::DatabendClient, DatabaseError>> build_client(config::ConnectionConfig config) {
  DatabendClientSettings completed = databend_client_config(std::move(std::get<databend_index>(config)));
  databend::ClientSettings settings{completed.protocol,
                                    std::move(completed.host),
                                    completed.port,
                                    std::move(completed.user),
                                    std::move(completed.password),
                                    std::move(completed.database),
                                    nullptr};
  if (completed.proxy)
    settings.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(std::move(*completed.proxy)));
  auto client = databend::client_new(std::move(settings), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(databend_error(std::move(client.error())));
  co_return std::move(*client);
}

// How long the kill may take before Stop or a close gives up on it.
constexpr std::chrono::milliseconds kill_time_limit{5000};

Task<Result<databend::QueryResult, DatabaseError>> run_statement(databend::DatabendClient* client, std::string sql,
                                                                 std::shared_ptr<databend::QueryProgress> progress) {
  auto result = co_await databend::databend_query(client, std::move(sql), std::move(progress));
  if (!result) co_return Unexpected(databend_error(std::move(result.error())));
  co_return std::move(*result);
}

Task<Result<databend::QueryResult, DatabaseError>> locked_statement(std::shared_ptr<DatabendState> state, std::string sql) {
  return timed_under_lock(std::move(state), nullptr, [sql = std::move(sql)](DatabendState& s) mutable {
    return InFlight::run(s.in_flight, run_statement(&s.client, std::move(sql), s.progress));
  });
}

Task<Result<void, DatabaseError>> run_dropped(databend::DatabendClient* client, std::string sql) {
  co_return done_of_statement(co_await run_statement(client, std::move(sql), nullptr));
}

// A batch statement on a copy of its own, dropped with its session changes.
Task<Result<void, DatabaseError>> run_on_copy(databend::DatabendClient copy, std::string sql) {
  co_return co_await run_dropped(&copy, std::move(sql));
}

Task<Result<void, DatabaseError>> bracketed(DatabendState* state, std::vector<std::string> statements) {
  TextRunner runner = [client = &state->client](std::string sql) { return run_dropped(client, std::move(sql)); };
  co_return co_await run_bracketed(std::move(statements), databend_brackets, std::move(runner));
}

}  // namespace

DatabaseError databend_error(databend::DatabendClientError error) {
  using databend::ErrorKind;
  switch (error.kind) {
    case ErrorKind::Http: return DatabaseError::databend(DatabendClientError(DatabendErrorKind::Http, {std::move(error.text)}));
    case ErrorKind::Url: return DatabaseError::databend(DatabendClientError(DatabendErrorKind::Url, {std::move(error.text)}));
    case ErrorKind::Status: return DatabaseError::databend(DatabendClientError::status({error.status, std::move(error.text)}));
    case ErrorKind::Api:
      return DatabaseError::databend(DatabendClientError::server(error.code, std::move(error.text), std::move(error.detail)));
    case ErrorKind::ParseInt:
      return DatabaseError::databend(DatabendClientError(DatabendErrorKind::ParseInt, {std::move(error.text)}));
    case ErrorKind::ParseFloat:
      return DatabaseError::databend(DatabendClientError(DatabendErrorKind::ParseFloat, {std::move(error.text)}));
    case ErrorKind::ParseBytes:
      return DatabaseError::databend(DatabendClientError(DatabendErrorKind::ParseBytes, {std::move(error.text)}));
    case ErrorKind::Failed: return DatabaseError::databend(DatabendClientError(DatabendErrorKind::Failed));
    case ErrorKind::AnswerTooLarge: return DatabaseError::answer_too_large(std::move(error.text));
  }
  return DatabaseError::databend(DatabendClientError(DatabendErrorKind::Failed));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> DatabendArm::test(config::ConnectionConfig config) {
  auto client = co_await build_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return version_of_statement(co_await run_statement(&*client, std::string(version_statement), nullptr));
}

template <>
Task<Result<DatabendConnection, DatabaseError>> DatabendArm::connect(config::ConnectionConfig config) {
  auto client = co_await build_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return DatabendConnection{std::make_shared<DatabendState>(std::move(*client))};
}

template <>
Task<Result<Rows, DatabaseError>> DatabendArm::select(Connection connection, std::string sql) {
  co_return rows_of_statement(co_await locked_statement(std::move(connection.state), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> DatabendArm::query(Connection connection, std::string sql) {
  co_return query_result_of_statement<RowsAffected::counted>(
      co_await locked_statement(std::move(connection.state), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> DatabendArm::execute(Connection connection, std::string sql) {
  co_return done_of_statement(co_await locked_statement(std::move(connection.state), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> DatabendArm::transaction(Connection connection, std::vector<std::string> statements) {
  return timed_under_lock(std::move(connection.state), nullptr, [statements = std::move(statements)](DatabendState& s) mutable {
    return InFlight::run(s.in_flight, bracketed(&s, std::move(statements)));
  });
}

template <>
Task<Result<void, DatabaseError>> DatabendArm::batch_insert(Connection connection,
                                                            batch_insert::BatchInsertStatements statements) {
  std::optional<databend::DatabendClient> copy;
  {
    auto guard = co_await connection.state->lock.lock();
    copy = connection.state->client;
  }
  StatementAction action = [copy = std::move(*copy)](std::string sql) { return run_on_copy(copy, std::move(sql)); };
  co_return co_await InFlight::run(connection.state->in_flight,
                                   execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action)));
}

namespace {

Task<CancelOutcome> kill_running(std::shared_ptr<DatabendState> state) {
  if (state->in_flight->abort().empty()) co_return CancelOutcome::Idle;
  std::string kill_uri = state->progress->kill_uri();
  if (kill_uri.empty()) co_return CancelOutcome::Unsupported;
  // The kill reads only the client's address and credentials, which no statement changes.
  auto killed = co_await databend::databend_kill(&state->client, std::move(kill_uri), kill_time_limit);
  co_return killed ? CancelOutcome::Sent : CancelOutcome::Unsupported;
}

}  // namespace

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const DatabendConnection& connection) {
  co_return co_await kill_running(connection.state);
}

Task<void> abandon_statement(const DatabendConnection& connection) { (void)co_await kill_running(connection.state); }

}  // namespace tessalune::database

// The BigQuery arm: the client's cells and errors moved into the layer's records.
#include "database/bigquery_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/client_rows.hpp"
#include "database/concurrent.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t bigquery_index = config::kind_index(config::DatabaseKind::BigQuery);
// INSERT statements of one batch in flight at once: each is a job of its own. The service runs
// 10 INSERTs on a table at a time once a day's first 1,500 have run, and queues up to 100 more
// behind them, so 100 in flight are all either running or queued.
constexpr std::size_t batch_statements_in_flight = 100;

Task<Result<bigquery::QueryResult, DatabaseError>> run(bigquery::BigQueryClient client, std::string sql) {
  auto result = co_await bigquery::bigquery_query(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(bigquery_database_error(result.error()));
  co_return std::move(*result);
}

Task<Result<void, DatabaseError>> run_dropped(bigquery::BigQueryClient client, std::string sql) {
  auto result = co_await run(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return Result<void, DatabaseError>();
}

Task<Result<Rows, DatabaseError>> select_rows(bigquery::BigQueryClient client, std::string sql) {
  auto result = co_await run(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return rows_of_client_cells(std::move(result->rows));
}

Task<Result<SqlQueryResult, DatabaseError>> query_result(bigquery::BigQueryClient client, std::string sql) {
  auto result = co_await run(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return bigquery_database_result(std::move(*result));
}

Task<Result<void, DatabaseError>> in_order(bigquery::BigQueryClient client, std::vector<std::string> statements) {
  for (auto& sql : statements) {
    auto ran = co_await run_dropped(client, std::move(sql));
    if (!ran) co_return Unexpected(std::move(ran.error()));
  }
  co_return Result<void, DatabaseError>();
}

}  // namespace

DatabaseError bigquery_database_error(const bigquery::BigQueryError& error) {
  if (error.kind() == bigquery::BigQueryErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(error.text());
  std::vector<std::string> texts;
  if (!error.text().empty()) texts.push_back(error.text());
  return DatabaseError::bigquery(BigQueryError(static_cast<BigQueryErrorKind>(error.kind()), std::move(texts)));
}

SqlQueryResult bigquery_database_result(bigquery::QueryResult result) {
  SqlQueryResult out;
  out.columns.reserve(result.columns.size());
  for (auto& c : result.columns) out.columns.push_back({std::move(c.name), std::move(c.datatype)});
  out.rows = rows_of_client_cells(std::move(result.rows));
  out.rows_affected = result.rows_affected;
  out.duration = result.duration;
  return out;
}

template <>
Task<Result<BigQueryConnection, DatabaseError>> BigQueryArm::connect(config::ConnectionConfig config) {
  auto& settings = std::get<bigquery_index>(config);
  const auto& key = std::get<config::BigQueryJsonKey>(settings.auth);
  if (!key.content)
    co_return Unexpected(bigquery_database_error(bigquery::BigQueryError(bigquery::BigQueryErrorKind::JsonKeyRequired)));
  auto client = bigquery::bigquery_client_new(*key.content, std::move(settings.project_id), std::move(settings.dataset),
                                              co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(bigquery_database_error(client.error()));
  co_return BigQueryConnection{std::move(*client)};
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> BigQueryArm::test(config::ConnectionConfig config) {
  auto opened = co_await connect(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto ran = co_await run_dropped(std::move(opened->client), "SELECT 1;");
  if (!ran) co_return Unexpected(std::move(ran.error()));
  co_return std::optional<std::string>();
}

template <>
Task<Result<Rows, DatabaseError>> BigQueryArm::select(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, select_rows(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> BigQueryArm::query(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, query_result(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> BigQueryArm::execute(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, run_dropped(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> BigQueryArm::transaction(Connection connection, std::vector<std::string> statements) {
  return InFlight::run(connection.in_flight, in_order(std::move(connection.client), std::move(statements)));
}

template <>
Task<Result<void, DatabaseError>> BigQueryArm::batch_insert(Connection connection,
                                                            batch_insert::BatchInsertStatements statements) {
  StatementAction action = [client = std::move(connection.client)](std::string sql) {
    return run_dropped(client, std::move(sql));
  };
  return InFlight::run(connection.in_flight,
                       execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action)));
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const BigQueryConnection& connection) {
  co_return abort_without_server_cancel(*connection.in_flight);
}

Task<void> abandon_statement(const BigQueryConnection& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database

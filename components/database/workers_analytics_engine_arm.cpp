// The Workers Analytics Engine arm: the client's cells and errors moved into the layer's records.
#include "database/workers_analytics_engine_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/client_rows.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t wae_index = config::kind_index(config::DatabaseKind::WorkersAnalyticsEngine);

Task<Result<wae::QueryResult, DatabaseError>> run(wae::WorkersAnalyticsEngineClient client, std::string sql) {
  auto result = co_await wae::wae_query(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(wae_database_error(result.error()));
  co_return std::move(*result);
}

Task<Result<void, DatabaseError>> refused() { co_return Unexpected(wae_read_only_error()); }

Task<Result<Rows, DatabaseError>> select_rows(wae::WorkersAnalyticsEngineClient client, std::string sql) {
  co_return rows_of_statement(co_await run(std::move(client), std::move(sql)));
}

Task<Result<SqlQueryResult, DatabaseError>> query_result(wae::WorkersAnalyticsEngineClient client, std::string sql) {
  // The service is read-only: no statement changes rows, so no count is reported.
  co_return query_result_of_statement<RowsAffected::uncounted>(co_await run(std::move(client), std::move(sql)));
}

}  // namespace

DatabaseError wae_database_error(const wae::WorkersAnalyticsEngineError& error) {
  return DatabaseError::cloudflare(
      CloudflareError(CloudflareApi::AnalyticsEngine, static_cast<CloudflareErrorKind>(error.kind()), error.texts()));
}

template <>
Task<Result<WorkersAnalyticsEngineConnection, DatabaseError>> WorkersAnalyticsEngineArm::connect(
    config::ConnectionConfig config) {
  auto& settings = std::get<wae_index>(config);
  auto client = wae::wae_client_new(std::move(settings.account_id), std::move(settings.api_token),
                                    co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(wae_database_error(client.error()));
  co_return WorkersAnalyticsEngineConnection{std::move(*client)};
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> WorkersAnalyticsEngineArm::test(config::ConnectionConfig config) {
  auto opened = co_await connect(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto ran = done_of_statement(co_await run(std::move(opened->client), "SELECT now() as _;"));
  if (!ran) co_return Unexpected(std::move(ran.error()));
  co_return std::optional<std::string>();
}

template <>
Task<Result<Rows, DatabaseError>> WorkersAnalyticsEngineArm::select(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, select_rows(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> WorkersAnalyticsEngineArm::query(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, query_result(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> WorkersAnalyticsEngineArm::execute(Connection, std::string) {
  return refused();
}

template <>
Task<Result<void, DatabaseError>> WorkersAnalyticsEngineArm::transaction(Connection, std::vector<std::string>) {
  return refused();
}

template <>
Task<Result<void, DatabaseError>> WorkersAnalyticsEngineArm::batch_insert(Connection, batch_insert::BatchInsertStatements) {
  return refused();
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const WorkersAnalyticsEngineConnection& connection) {
  co_return abort_without_server_cancel(*connection.in_flight);
}

Task<void> abandon_statement(const WorkersAnalyticsEngineConnection& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database

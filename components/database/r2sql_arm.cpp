// The R2 SQL arm: the client's cells and errors moved into the layer's records.
#include "database/r2sql_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/client_rows.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t r2sql_index = config::kind_index(config::DatabaseKind::R2Sql);

Task<Result<r2sql::QueryResult, DatabaseError>> run(r2sql::R2SqlClient client, std::string sql) {
  auto result = co_await r2sql::r2sql_query(std::move(client), std::move(sql));
  if (!result) co_return Unexpected(r2sql_database_error(result.error()));
  co_return std::move(*result);
}

Task<Result<void, DatabaseError>> refused() { co_return Unexpected(r2sql_read_only_error()); }

Task<Result<Rows, DatabaseError>> select_rows(r2sql::R2SqlClient client, std::string sql) {
  co_return rows_of_statement(co_await run(std::move(client), std::move(sql)));
}

Task<Result<SqlQueryResult, DatabaseError>> query_result(r2sql::R2SqlClient client, std::string sql) {
  // The service is read-only: no statement changes rows, so no count is reported.
  co_return query_result_of_statement<RowsAffected::uncounted>(co_await run(std::move(client), std::move(sql)));
}

}  // namespace

DatabaseError r2sql_database_error(const r2sql::R2SqlError& error) {
  return DatabaseError::cloudflare(
      CloudflareError(CloudflareApi::R2Sql, static_cast<CloudflareErrorKind>(error.kind()), error.texts()));
}

template <>
Task<Result<R2SqlConnection, DatabaseError>> R2SqlArm::connect(config::ConnectionConfig config) {
  auto& settings = std::get<r2sql_index>(config);
  auto client = r2sql::r2sql_client_new(std::move(settings.account_id), std::move(settings.bucket_name),
                                        std::move(settings.api_token), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(r2sql_database_error(client.error()));
  co_return R2SqlConnection{std::move(*client)};
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> R2SqlArm::test(config::ConnectionConfig config) {
  auto opened = co_await connect(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto ran = done_of_statement(co_await run(std::move(opened->client), "SHOW NAMESPACES;"));
  if (!ran) co_return Unexpected(std::move(ran.error()));
  co_return std::optional<std::string>();
}

template <>
Task<Result<Rows, DatabaseError>> R2SqlArm::select(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, select_rows(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> R2SqlArm::query(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, query_result(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> R2SqlArm::execute(Connection, std::string) {
  return refused();
}

template <>
Task<Result<void, DatabaseError>> R2SqlArm::transaction(Connection, std::vector<std::string>) {
  return refused();
}

template <>
Task<Result<void, DatabaseError>> R2SqlArm::batch_insert(Connection, batch_insert::BatchInsertStatements) {
  return refused();
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const R2SqlConnection& connection) {
  co_return abort_without_server_cancel(*connection.in_flight);
}

Task<void> abandon_statement(const R2SqlConnection& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database

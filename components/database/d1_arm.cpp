// The Cloudflare D1 arm: every operation is the client's own, its cells moved into the layer's
// rows.
#include "database/d1_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/client_rows.hpp"
#include "database/concurrent.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t d1_index = config::kind_index(config::DatabaseKind::CloudflareD1);
// INSERT statements of one batch in flight at once: the service limits concurrent requests.
constexpr std::size_t batch_statements_in_flight = 20;

Task<Result<d1::D1Client, DatabaseError>> open_client(config::ConnectionConfig config) {
  auto options = std::move(std::get<d1_index>(config));
  auto client = d1::d1_client_new(options.api_origin, options.account_id, options.database_id, std::move(options.api_token),
                                  co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(d1_database_error(std::move(client.error())));
  co_return std::move(*client);
}

Task<Result<void, DatabaseError>> execute_one(d1::D1Client client, std::string sql) {
  co_return done_of_statement(co_await d1::d1_execute(std::move(client), std::move(sql)), d1_database_error);
}

Task<Result<Rows, DatabaseError>> select_rows(d1::D1Client client, std::string sql) {
  co_return rows_of_statement(co_await d1::d1_select(std::move(client), std::move(sql)), d1_database_error);
}

Task<Result<SqlQueryResult, DatabaseError>> query_result(d1::D1Client client, std::string sql) {
  co_return query_result_of_statement<RowsAffected::counted>(co_await d1::d1_query(std::move(client), std::move(sql)),
                                                             d1_database_error);
}

// One request per statement, each awaited before the next; the first failure ends the list.
Task<Result<void, DatabaseError>> in_order(d1::D1Client client, std::vector<std::string> statements) {
  for (auto& statement : statements) {
    auto done = co_await d1::d1_execute(client, std::move(statement));
    if (!done) co_return Unexpected(d1_database_error(std::move(done.error())));
  }
  co_return Result<void, DatabaseError>();
}

}  // namespace

DatabaseError d1_database_error(d1::D1Error error) {
  switch (error.kind) {
    case d1::D1ErrorKind::Http:
      return DatabaseError::cloudflare(CloudflareError(CloudflareApi::D1, CloudflareErrorKind::Http, {std::move(error.text)}));
    case d1::D1ErrorKind::Url:
      return DatabaseError::cloudflare(CloudflareError::url(CloudflareApi::D1, std::move(error.text), std::move(error.url)));
    case d1::D1ErrorKind::Message: break;
    case d1::D1ErrorKind::AnswerTooLarge: return DatabaseError::answer_too_large(std::move(error.text));
  }
  return DatabaseError::cloudflare(CloudflareError::response(CloudflareApi::D1, std::move(error.text)));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> D1Arm::test(config::ConnectionConfig config) {
  auto client = co_await open_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  auto probe = co_await d1::d1_query(std::move(*client), "SELECT 1");
  if (!probe) co_return Unexpected(d1_database_error(std::move(probe.error())));
  co_return std::optional<std::string>();
}

template <>
Task<Result<D1Arm::Connection, DatabaseError>> D1Arm::connect(config::ConnectionConfig config) {
  auto client = co_await open_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return D1Connection{std::move(*client)};
}

template <>
Task<Result<Rows, DatabaseError>> D1Arm::select(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, select_rows(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> D1Arm::query(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, query_result(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> D1Arm::execute(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, execute_one(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> D1Arm::transaction(Connection connection, std::vector<std::string> statements) {
  return InFlight::run(connection.in_flight, in_order(std::move(connection.client), std::move(statements)));
}

template <>
Task<Result<void, DatabaseError>> D1Arm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  StatementAction action = [client = connection.client](std::string sql) { return execute_one(client, std::move(sql)); };
  return InFlight::run(connection.in_flight,
                       execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action)));
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const D1Connection& connection) {
  co_return abort_without_server_cancel(*connection.in_flight);
}

Task<void> abandon_statement(const D1Connection& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database

// The rqlite arm: the configuration becomes the client's settings; every operation is the
// client's own, its cells moved into the layer's rows.
#include "database/rqlite_arm.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "database/client_rows.hpp"
#include "database/concurrent.hpp"
#include "proxy/lib.hpp"

namespace tessalune::database {

namespace {

constexpr std::size_t rqlite_index = config::kind_index(config::DatabaseKind::Rqlite);
// INSERT statements of one batch in flight at once.
constexpr std::size_t batch_statements_in_flight = 100;

template <class T>
Result<T, DatabaseError> lift(Result<T, rqlite::RqliteError> done) {
  if (!done) return Unexpected(rqlite_database_error(std::move(done.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*done);
}

Task<Result<rqlite::RqliteClient, DatabaseError>> open_client(config::ConnectionConfig config) {
  auto settings = rqlite_client_config(std::move(std::get<rqlite_index>(config)));
  co_return lift(rqlite::rqlite_client_new(std::move(settings), co_await boost::asio::this_coro::executor));
}

Task<Result<void, DatabaseError>> execute_one(rqlite::RqliteClient client, std::string sql) {
  co_return lift(co_await rqlite::rqlite_execute(std::move(client), std::move(sql)));
}

Task<Result<Rows, DatabaseError>> select_rows(rqlite::RqliteClient client, std::string sql) {
  co_return rows_of_statement(co_await rqlite::rqlite_select(std::move(client), std::move(sql)), rqlite_database_error);
}

Task<Result<SqlQueryResult, DatabaseError>> query_result(rqlite::RqliteClient client, std::string sql) {
  co_return query_result_of_statement<RowsAffected::counted>(co_await rqlite::rqlite_query(std::move(client), std::move(sql)),
                                                             rqlite_database_error);
}

Task<Result<void, DatabaseError>> in_transaction(rqlite::RqliteClient client, std::vector<std::string> statements) {
  co_return lift(co_await rqlite::rqlite_transaction(std::move(client), std::move(statements)));
}

}  // namespace

rqlite::RqliteClientSettings rqlite_client_config(config::RqliteConfig config) {
  rqlite::RqliteClientSettings s;
  s.host = config.host ? std::move(*config.host) : std::string("localhost");
  s.port = config.port ? *config.port : config::kind_row(config::DatabaseKind::Rqlite).default_port;
  s.plain_http = !config.https;
  s.certificate_check_off = config.allow_invalid_certs;
  if (config.user || config.password)
    s.credentials.emplace(config.user.value_or(std::string()), config.password.value_or(std::string()));
  if (config.proxy) s.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(std::move(*config.proxy)));
  return s;
}

DatabaseError rqlite_database_error(rqlite::RqliteError error) {
  if (error.kind == rqlite::RqliteErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(std::move(error.text));
  return DatabaseError::rqlite(RqliteError(static_cast<RqliteErrorKind>(error.kind), {std::move(error.text)}));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> RqliteArm::test(config::ConnectionConfig config) {
  auto client = co_await open_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  auto probe = co_await rqlite::rqlite_query(*client, "SELECT 1");
  if (!probe) co_return Unexpected(rqlite_database_error(std::move(probe.error())));
  auto status = co_await rqlite::rqlite_status(std::move(*client));
  if (!status) co_return Unexpected(rqlite_database_error(std::move(status.error())));
  co_return std::optional<std::string>(
      fmt::format("rqlite: {}, SQLite: v{}", status->build.version, status->store.sqlite3.version));
}

template <>
Task<Result<RqliteArm::Connection, DatabaseError>> RqliteArm::connect(config::ConnectionConfig config) {
  auto client = co_await open_client(std::move(config));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return RqliteConnection{std::move(*client)};
}

template <>
Task<Result<Rows, DatabaseError>> RqliteArm::select(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, select_rows(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> RqliteArm::query(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, query_result(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> RqliteArm::execute(Connection connection, std::string sql) {
  return InFlight::run(connection.in_flight, execute_one(std::move(connection.client), std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> RqliteArm::transaction(Connection connection, std::vector<std::string> statements) {
  return InFlight::run(connection.in_flight, in_transaction(std::move(connection.client), std::move(statements)));
}

template <>
Task<Result<void, DatabaseError>> RqliteArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  // Each statement runs on a copy of the client: the copies share the endpoints and the HTTP
  // client, so up to the limit are in flight together.
  StatementAction action = [client = connection.client](std::string sql) { return execute_one(client, std::move(sql)); };
  return InFlight::run(connection.in_flight,
                       execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action)));
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const RqliteConnection& connection) {
  co_return abort_without_server_cancel(*connection.in_flight);
}

Task<void> abandon_statement(const RqliteConnection& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database

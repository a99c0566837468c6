/*
 * Runs statements on a session that copies of a connection share, and turns client failures into
 * the family's database error. Select, query and execute use one helper that holds the session's
 * lock for a single statement; they differ in how much of its result they keep. A transaction
 * takes the lock itself and sends its texts directly on the locked client. The connection test and
 * the batch statements run on a client of their own, without the lock.
 */
#include "trino/adapter.hpp"

#include <boost/asio/this_coro.hpp>

namespace tessalune::trino {

using database::DatabaseError;

namespace {

// Runs a statement and keeps only success or failure. The error stays a TrinoError for the caller
// to wrap for its family; the caller also keeps the client alive, and locked where it is shared,
// until this is done.
Task<Result<void, database::TrinoError>> run_dropped(StatementClient* client, std::string sql) {
  auto result = co_await run_statement(client, std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return Result<void, database::TrinoError>();
}

// The connection is taken by value so that the coroutine owns a share of the session across its
// waits. The guard is a local and is destroyed before that parameter, so the lock is released
// while the session still exists.
Task<Result<database::SqlQueryResult, DatabaseError>> locked_statement(CoordinatorConnection connection, std::string sql) {
  auto guard = co_await connection.session->lock.lock();
  auto& client = connection.session->client;
  auto result = co_await run_statement(&client, std::move(sql));
  if (!result) co_return Unexpected(family_error(*client.family, std::move(result.error())));
  co_return std::move(*result);
}

}  // namespace

CoordinatorConnection coordinator_connection(StatementClient client) {
  return {std::make_shared<CoordinatorSession>(std::move(client))};
}

Task<Result<std::string, DatabaseError>> trino_kind_test(config::TrinoConfig config) {
  auto settings = coordinator_settings(config);
  if (!settings) co_return Unexpected(std::move(settings.error()));
  co_return co_await coordinator_test(&trino_family, std::move(*settings));
}

Task<Result<CoordinatorConnection, DatabaseError>> trino_kind_connect(config::TrinoConfig config) {
  auto settings = coordinator_settings(config);
  if (!settings) co_return Unexpected(std::move(settings.error()));
  co_return co_await coordinator_connect(&trino_family, std::move(*settings));
}

Task<Result<std::string, DatabaseError>> coordinator_test(const HeaderFamily* family, ClientSettings settings) {
  auto client = statement_client_new(*family, std::move(settings), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(family_error(*family, std::move(client.error())));
  auto result = co_await run_statement(&*client, std::string(family->version_statement));
  if (!result) co_return Unexpected(family_error(*family, std::move(result.error())));
  co_return database::first_cell_text(std::move(result->rows));
}

Task<Result<CoordinatorConnection, DatabaseError>> coordinator_connect(const HeaderFamily* family, ClientSettings settings) {
  auto client = statement_client_new(*family, std::move(settings), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(family_error(*family, std::move(client.error())));
  co_return coordinator_connection(std::move(*client));
}

Task<Result<database::Rows, DatabaseError>> coordinator_select(CoordinatorConnection connection, std::string sql) {
  auto result = co_await locked_statement(std::move(connection), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return std::move(result->rows);
}

Task<Result<database::SqlQueryResult, DatabaseError>> coordinator_query(CoordinatorConnection connection, std::string sql) {
  co_return co_await locked_statement(std::move(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> coordinator_execute(CoordinatorConnection connection, std::string sql) {
  auto result = co_await locked_statement(std::move(connection), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return Result<void, DatabaseError>();
}

Task<Result<void, DatabaseError>> coordinator_transaction(CoordinatorConnection connection, std::vector<std::string> statements) {
  auto guard = co_await connection.session->lock.lock();
  StatementClient* client = &connection.session->client;
  const HeaderFamily& family = *client->family;
  // Sent on the held client and not through locked_statement, which would ask for the lock this
  // coroutine already has.
  auto opened = co_await run_dropped(client, "START TRANSACTION;");
  if (!opened) co_return Unexpected(family_error(family, std::move(opened.error())));
  for (auto& text : statements) {
    auto done = co_await run_dropped(client, std::move(text));
    if (done) continue;
    // With three texts of which the second fails, the server gets START TRANSACTION, the first,
    // the second and ROLLBACK; the third is not sent.
    auto rolled_back = co_await run_dropped(client, "ROLLBACK;");
    if (!rolled_back) co_return Unexpected(family_error(family, std::move(rolled_back.error())));
    co_return Unexpected(family_error(family, std::move(done.error())));
  }
  // An empty list also gets here, and so opens and commits a transaction without texts.
  auto committed = co_await run_dropped(client, "COMMIT;");
  if (!committed) co_return Unexpected(family_error(family, std::move(committed.error())));
  co_return Result<void, DatabaseError>();
}

Task<StatementClient> coordinator_client_copy(CoordinatorConnection connection) {
  auto guard = co_await connection.session->lock.lock();
  // The copy is made before the guard is destroyed, so no locked statement can change the session
  // headers halfway through it.
  co_return connection.session->client;
}

Task<Result<void, DatabaseError>> coordinator_run_query(StatementClient client, std::string sql) {
  auto done = co_await run_dropped(&client, std::move(sql));
  if (!done) co_return Unexpected(family_error(*client.family, std::move(done.error())));
  co_return Result<void, DatabaseError>();
}

}  // namespace tessalune::trino

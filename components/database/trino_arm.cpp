// The Trino arm: the kind picks the header family; every operation is the client's own.
#include "database/trino_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "database/concurrent.hpp"

namespace tessalune::database {

namespace {

// Position of the kind's configuration in the ConnectionConfig variant. The arm picks alternatives
// by these indices, so they must agree with the variant's order.
constexpr std::size_t trino_index = config::kind_index(config::DatabaseKind::Trino);
constexpr std::size_t presto_index = config::kind_index(config::DatabaseKind::Presto);
// INSERT statements of one batch in flight at once.
constexpr std::size_t batch_statements_in_flight = 100;

// Runs a statement for its effect and throws its rows away. The error stays a TrinoError, and the
// caller turns it into the family's DatabaseError. The client is borrowed and must live until the
// task ends; a null progress means the statement leaves no trace for a later cancel.
Task<Result<void, TrinoError>> run_dropped(trino::StatementClient* client, std::string sql,
                                           std::shared_ptr<trino::StatementProgress> progress) {
  auto result = co_await trino::run_statement(client, std::move(sql), std::move(progress));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return Result<void, TrinoError>();
}

// How long the cancel's DELETE may take before Stop or a close gives up on it.
constexpr std::chrono::milliseconds cancel_time_limit{5000};

// Like run_dropped, but keeps the rows and converts the error here, using the family the client
// itself carries.
Task<Result<SqlQueryResult, DatabaseError>> statement_on(trino::StatementClient* client, std::string sql,
                                                         std::shared_ptr<trino::StatementProgress> progress) {
  auto result = co_await trino::run_statement(client, std::move(sql), std::move(progress));
  if (!result) co_return Unexpected(family_error(*client->family, std::move(result.error())));
  co_return std::move(*result);
}

// After a run that failed midway (a stopped transaction among them) the session may still name
// a transaction the coordinator has ended; the window's next statement must not run in it.
void forget_transaction(trino::StatementClient& client) {
  // The header name is built from the family's prefix: with X-Trino- it becomes
  // X-Trino-Transaction-Id. The caller must hold the session lock, as this writes to the shared
  // client.
  trino::set_session_value(client.session_headers, std::string(client.family->prefix) + "Transaction-Id", "NONE");
}

// The connection is taken by value, so the session stays alive while its client is used by
// pointer. The lock is taken before InFlight::run, so a statement still queueing behind another is
// not the one a Stop would abort. The guard lasts until the result is ready, which keeps
// statements of one session strictly one after another.
Task<Result<SqlQueryResult, DatabaseError>> locked_statement(CoordinatorConnection connection, std::string sql) {
  auto guard = co_await connection.session->lock.lock();
  co_return co_await InFlight::run(connection.in_flight,
                                   statement_on(&connection.session->client, std::move(sql), connection.progress));
}

// Stops in two steps: first the local run is aborted, then the coordinator is asked to drop the
// query. It does not take the session lock, because the statement to be stopped holds it and the
// cancel would wait for the very thing it should end.
Task<CancelOutcome> cancel_running(CoordinatorConnection connection) {
  // An empty answer from abort() means nothing was running, so no request is sent.
  if (connection.in_flight->abort().empty()) co_return CancelOutcome::Idle;
  // The session's client is not touched: it is the stopped statement's until that answers.
  auto target = connection.progress->target();
  // Without a recorded target there is no query address to send the DELETE to. The local run has
  // been aborted all the same.
  if (!target) co_return CancelOutcome::Unsupported;
  auto sent = co_await trino::cancel_query(std::move(target->client), std::move(target->next_uri), cancel_time_limit);
  // A DELETE that fails or runs out of time is reported as Unsupported too, so Sent means the
  // request itself succeeded.
  co_return sent ? CancelOutcome::Sent : CancelOutcome::Unsupported;
}

// A kind's entries from its configuration: its settings, then the family's own entry.
template <class Config>
Task<Result<std::string, DatabaseError>> kind_test(const trino::HeaderFamily* family, Config config) {
  // Settings that cannot be built from the configuration end the test here, before any client
  // exists.
  auto settings = coordinator_settings(config);
  if (!settings) co_return Unexpected(std::move(settings.error()));
  co_return co_await coordinator_test(family, std::move(*settings));
}

// The same path as kind_test, ending in a connection instead of a version text.
template <class Config>
Task<Result<CoordinatorConnection, DatabaseError>> kind_connect(const trino::HeaderFamily* family, Config config) {
  auto settings = coordinator_settings(config);
  if (!settings) co_return Unexpected(std::move(settings.error()));
  co_return co_await coordinator_connect(family, std::move(*settings));
}

}  // namespace

DatabaseError family_error(const trino::HeaderFamily& family, trino::TrinoError error) {
  // Checked before the family, so an oversized answer gives the same kind of error for Trino and
  // Presto. Only its text is kept; the other errors are passed on whole.
  if (error.kind() == trino::TrinoErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(error.display());
  if (family.id == trino::FamilyId::Presto) return DatabaseError::presto(std::move(error));
  return DatabaseError::trino(std::move(error));
}

// Puts the client in a shared session. Copies of the connection point to that same session, and so
// to one client and one lock.
CoordinatorConnection coordinator_connection(trino::StatementClient client) {
  return {std::make_shared<CoordinatorSession>(std::move(client))};
}

// Not a coroutine itself: it moves the configuration into kind_test and hands back that task. The
// four entries differ only in the configuration type and the header family.
Task<Result<std::string, DatabaseError>> trino_kind_test(config::TrinoConfig config) {
  return kind_test(&trino::trino_family, std::move(config));
}

Task<Result<CoordinatorConnection, DatabaseError>> trino_kind_connect(config::TrinoConfig config) {
  return kind_connect(&trino::trino_family, std::move(config));
}

Task<Result<std::string, DatabaseError>> presto_kind_test(config::PrestoConfig config) {
  return kind_test(&trino::presto_family, std::move(config));
}

Task<Result<CoordinatorConnection, DatabaseError>> presto_kind_connect(config::PrestoConfig config) {
  return kind_connect(&trino::presto_family, std::move(config));
}

// Uses a client of its own that ends with this coroutine, so it needs no session lock and cannot
// be reached by a cancel.
Task<Result<std::string, DatabaseError>> coordinator_test(const trino::HeaderFamily* family, trino::ClientSettings settings) {
  auto client = trino::statement_client_new(*family, std::move(settings), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(family_error(*family, std::move(client.error())));
  // The statement comes from the family, so each kind can ask for its version in its own way.
  auto result = co_await trino::run_statement(&*client, std::string(family->version_statement));
  if (!result) co_return Unexpected(family_error(*family, std::move(result.error())));
  co_return first_cell_text(std::move(result->rows));
}

// Runs no statement, unlike coordinator_test. Success means only that the client could be built
// from the settings, so a server problem may first show with the first statement.
Task<Result<CoordinatorConnection, DatabaseError>> coordinator_connect(const trino::HeaderFamily* family,
                                                                       trino::ClientSettings settings) {
  auto client = trino::statement_client_new(*family, std::move(settings), co_await boost::asio::this_coro::executor);
  if (!client) co_return Unexpected(family_error(*family, std::move(client.error())));
  co_return coordinator_connection(std::move(*client));
}

Task<Result<Rows, DatabaseError>> coordinator_select(CoordinatorConnection connection, std::string sql) {
  auto result = co_await locked_statement(std::move(connection), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return std::move(result->rows);
}

Task<Result<SqlQueryResult, DatabaseError>> coordinator_query(CoordinatorConnection connection, std::string sql) {
  co_return co_await locked_statement(std::move(connection), std::move(sql));
}

// Takes the same path as a query, so rows the statement returns are still read and then dropped.
Task<Result<void, DatabaseError>> coordinator_execute(CoordinatorConnection connection, std::string sql) {
  auto result = co_await locked_statement(std::move(connection), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return Result<void, DatabaseError>();
}

namespace {

// Sends the statements between START TRANSACTION and COMMIT on one client, because the transaction
// lives in that client's session headers. If the second of three fails, the order sent is START
// TRANSACTION, first, second, ROLLBACK, and the third is never sent. An empty list still opens and
// commits a transaction.
Task<Result<void, DatabaseError>> bracketed(trino::StatementClient* client, std::vector<std::string> statements,
                                            std::shared_ptr<trino::StatementProgress> progress) {
  const trino::HeaderFamily& family = *client->family;
  auto opened = co_await run_dropped(client, "START TRANSACTION;", progress);
  // Nothing was opened, so there is nothing to roll back.
  if (!opened) co_return Unexpected(family_error(family, std::move(opened.error())));
  for (auto& text : statements) {
    auto done = co_await run_dropped(client, std::move(text), progress);
    if (done) continue;
    // Runs without progress, as COMMIT does, so neither of them becomes the target of a cancel's
    // DELETE.
    auto rolled_back = co_await run_dropped(client, "ROLLBACK;", nullptr);
    // A failed rollback hides the statement's own error: the caller learns of the rollback
    // instead.
    if (!rolled_back) co_return Unexpected(family_error(family, std::move(rolled_back.error())));
    co_return Unexpected(family_error(family, std::move(done.error())));
  }
  auto committed = co_await run_dropped(client, "COMMIT;", nullptr);
  if (!committed) co_return Unexpected(family_error(family, std::move(committed.error())));
  co_return Result<void, DatabaseError>();
}

}  // namespace

// The lock is held for the whole bracket, so no other statement of the window can slip into the
// transaction.
Task<Result<void, DatabaseError>> coordinator_transaction(CoordinatorConnection connection, std::vector<std::string> statements) {
  auto guard = co_await connection.session->lock.lock();
  trino::StatementClient* client = &connection.session->client;
  // The bracket is one in-flight run, so an abort ends the whole transaction and not just the
  // statement being sent.
  auto done = co_await InFlight::run(connection.in_flight, bracketed(client, std::move(statements), connection.progress));
  // Still under the lock, so the next statement waiting for the session already sees the cleared
  // header.
  if (!done) forget_transaction(*client);
  co_return done;
}

// Copied under the lock because a running statement may be changing the session headers. The lock
// is free again once the copy is made, so work on the copy does not hold up the window.
Task<trino::StatementClient> coordinator_client_copy(CoordinatorConnection connection) {
  auto guard = co_await connection.session->lock.lock();
  co_return connection.session->client;
}

// The client is a by-value parameter and lives in this coroutine's frame, which keeps the pointer
// given to run_dropped valid until the statement ends.
Task<Result<void, DatabaseError>> coordinator_run_query(trino::StatementClient client, std::string sql) {
  auto done = co_await run_dropped(&client, std::move(sql), nullptr);
  if (!done) co_return Unexpected(family_error(*client.family, std::move(done.error())));
  co_return Result<void, DatabaseError>();
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> TrinoArm::test(config::ConnectionConfig config) {
  // An optional, so that the variable can exist before either branch has produced a Result.
  std::optional<Result<std::string, DatabaseError>> version;
  // Whatever is not the Trino alternative is taken as Presto. With a configuration of another kind
  // std::get throws, so callers must choose this arm only for these two.
  if (auto* trino = std::get_if<trino_index>(&config))
    version = co_await trino_kind_test(std::move(*trino));
  else
    version = co_await presto_kind_test(std::move(std::get<presto_index>(config)));
  if (!*version) co_return Unexpected(std::move(version->error()));
  co_return std::optional<std::string>(std::move(**version));
}

template <>
Task<Result<TrinoArm::Connection, DatabaseError>> TrinoArm::connect(config::ConnectionConfig config) {
  if (auto* trino = std::get_if<trino_index>(&config)) co_return co_await trino_kind_connect(std::move(*trino));
  co_return co_await presto_kind_connect(std::move(std::get<presto_index>(config)));
}

// This and the next three functions add no step of their own: the locking, the in-flight run and
// the error conversion happen in the coordinator functions they hand over to.
template <>
Task<Result<Rows, DatabaseError>> TrinoArm::select(Connection connection, std::string sql) {
  return coordinator_select(std::move(connection), std::move(sql));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> TrinoArm::query(Connection connection, std::string sql) {
  return coordinator_query(std::move(connection), std::move(sql));
}

template <>
Task<Result<void, DatabaseError>> TrinoArm::execute(Connection connection, std::string sql) {
  return coordinator_execute(std::move(connection), std::move(sql));
}

template <>
Task<Result<void, DatabaseError>> TrinoArm::transaction(Connection connection, std::vector<std::string> statements) {
  return coordinator_transaction(std::move(connection), std::move(statements));
}

template <>
Task<Result<void, DatabaseError>> TrinoArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  // Taken out first, because the connection is moved away on the next line.
  auto in_flight = connection.in_flight;
  // One snapshot of the session serves the whole batch. The inserts do not hold the session lock,
  // so other statements of the window can run beside them.
  const auto copy = std::make_shared<const trino::StatementClient>(co_await coordinator_client_copy(std::move(connection)));
  // Each statement runs on a further copy, so one reply's session changes reach no other.
  StatementAction action = [copy](std::string sql) { return coordinator_run_query(*copy, std::move(sql)); };
  // The whole batch counts as one in-flight run, so a single abort stops it. Of 250 statements,
  // for example, no more than 100 run at once. They record no progress, so they give a cancel no
  // query address.
  co_return co_await InFlight::run(std::move(in_flight),
                                   execute_concurrently(std::move(statements), batch_statements_in_flight, std::move(action)));
}

// The reference has to stay valid until the task starts; from then on cancel_running works on its
// own copy. A cancel that could not be sent is an outcome here and not an error.
Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const CoordinatorConnection& connection) {
  co_return co_await cancel_running(connection);
}

// The same stop for a caller with no use for the outcome. It can take as long as the DELETE's time
// limit.
Task<void> abandon_statement(const CoordinatorConnection& connection) { (void)co_await cancel_running(connection); }

}  // namespace tessalune::database

// The Databricks arm: sessions, statements under the session's lock, and the conversions.
#include "database/databricks_arm.hpp"

#include "database/concurrent.hpp"
#include "database/sequences.hpp"
#include "proxy/lib.hpp"

namespace tessalune::database {

namespace {

// Runs a window's Databricks work on one shared session, whose lock lets a single statement or a
// whole transaction through at a time. Connecting turns the configuration into settings, adds the
// SSH connector when a proxy is named, and opens the session. Statements then take the lock,
// register with the connection's InFlight and have their errors converted; queries also record
// their operation in the connection's progress. Cancelling does not take the lock, which the
// running statement holds, but works through those two shared objects.
constexpr std::size_t databricks_index = config::kind_index(config::DatabaseKind::Databricks);

// Kept with the white space of its source and trimmed when sent.
constexpr std::string_view version_statement_source = R"(
SELECT concat(
                'Apache Spark: ', split(version(), ' ')[0],
                '\n', 
                'Databricks Runtime: ', coalesce(current_version().dbr_version, 'null'),
                '\n',
                'Databricks SQL: ', coalesce(current_version().dbsql_version, 'null')
            ) AS info;
)";

// Picks the cell's form from the type the variant holds. The bool test has to come before the last
// branch, which would otherwise take true as a number; any alternative added to the variant also
// lands in that branch unless it gets its own.
void add_value(Rows& rows, databricks::DatabricksValue& value) {
  std::visit(
      [&](auto& v) {
        using T = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          rows.add_null();
        else if constexpr (std::is_same_v<T, bool>)
          rows.add_bool(v);
        else if constexpr (std::is_same_v<T, std::string>)
          rows.add_text(v);
        else if constexpr (std::is_same_v<T, databricks::BinaryValue>)
          rows.add_bytes(v.bytes.data(), v.bytes.size());
        else
          rows.add_number(v);
      },
      value);
}

// The settings are read from the options before the proxy is moved out of them. `options` refers
// into `config`, which the coroutine owns, so it stays valid throughout.
Task<Result<databricks::SharedSession, DatabaseError>> open_session(config::ConnectionConfig config) {
  auto& options = std::get<databricks_index>(config);
  auto settings = databricks::databricks_settings(options);
  if (options.proxy) settings.connector = proxy::ssh_http_connector(std::get<config::SshProxyConfig>(std::move(*options.proxy)));
  auto session = co_await databricks::databricks_connect(std::move(settings));
  if (!session) co_return Unexpected(databricks_failure(std::move(session.error())));
  co_return std::move(*session);
}

// One statement on a session whose lock the caller holds; its result dropped.
Task<Result<void, DatabaseError>> run_dropped(databricks::SharedSession session, std::string sql) {
  auto result = co_await databricks::databricks_execute(std::move(session), std::move(sql));
  if (!result) co_return Unexpected(databricks_failure(std::move(result.error())));
  co_return Result<void, DatabaseError>();
}

// `progress` is what cancel_running later reads the operation's handle from; without it the
// warehouse cannot be asked to cancel this statement.
Task<Result<databricks::DatabricksQueryResult, DatabaseError>> run_kept(databricks::SharedSession session, std::string sql,
                                                                        std::shared_ptr<databricks::OperationProgress> progress) {
  auto result = co_await databricks::databricks_execute(std::move(session), std::move(sql), std::move(progress));
  if (!result) co_return Unexpected(databricks_failure(std::move(result.error())));
  co_return std::move(*result);
}

// Takes the lock before handing the statement to InFlight, so a statement still waiting for its
// turn is not registered as the running one.
Task<Result<SqlQueryResult, DatabaseError>> run_locked(databricks::SharedSession session, std::string sql,
                                                       std::shared_ptr<InFlight> in_flight,
                                                       std::shared_ptr<databricks::OperationProgress> progress) {
  auto guard = co_await session->lock.lock();
  auto result = co_await InFlight::run(std::move(in_flight), run_kept(session, std::move(sql), std::move(progress)));
  // Assigning an empty guard releases the lock early, so the next statement does not wait while
  // this one's rows are converted.
  guard = core::AsyncMutexGuard();
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return databricks_query_result(std::move(*result));
}

// Unlike run_locked, the guard is kept until the coroutine ends, as there is no result left to
// convert.
Task<Result<void, DatabaseError>> run_locked_dropped(databricks::SharedSession session, std::string sql,
                                                     std::shared_ptr<InFlight> in_flight) {
  auto guard = co_await session->lock.lock();
  co_return co_await InFlight::run(std::move(in_flight), run_dropped(session, std::move(sql)));
}

// The caller must hold the session's lock; taking it again for each statement would wait forever.
// A single statement is sent without brackets, while an empty list or two and more go through
// run_bracketed.
Task<Result<void, DatabaseError>> in_transaction(databricks::SharedSession session, std::vector<std::string> statements) {
  if (statements.size() == 1) co_return co_await run_dropped(session, std::move(statements.front()));
  TextRunner runner = [session](std::string sql) { return run_dropped(session, std::move(sql)); };
  co_return co_await run_bracketed(std::move(statements), databricks_brackets, std::move(runner));
}

}  // namespace

// Strips newlines and spaces from both ends, so the text starts at "SELECT" and ends at "info;".
// The view points at static storage and stays valid for the whole run.
std::string_view databricks_version_statement() {
  std::string_view text = version_statement_source;
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

DatabaseError databricks_failure(databricks::DatabricksError error) { return DatabaseError::databricks(std::move(error)); }

SqlQueryResult databricks_query_result(databricks::DatabricksQueryResult result) {
  SqlQueryResult out;
  out.columns.reserve(result.columns.size());
  for (auto& column : result.columns) out.columns.push_back({std::move(column.name), std::move(column.type_name)});
  out.rows.reserve(result.rows.size());
  for (auto& row : result.rows) {
    // The row is opened with its width before its cells are added, because add_value only appends
    // to the current row.
    out.rows.open_row(row.size());
    for (auto& value : row) add_value(out.rows, value);
  }
  // Left unset when the warehouse gives no count, which keeps "unknown" apart from zero rows; a
  // missing duration, in contrast, becomes 0.
  if (result.rows_affected) out.rows_affected = static_cast<std::uint64_t>(*result.rows_affected);
  out.duration = result.duration.value_or(0);
  return out;
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> DatabricksArm::test(config::ConnectionConfig config) {
  auto session = co_await open_session(std::move(config));
  if (!session) co_return Unexpected(std::move(session.error()));
  // Awaited arguments are named: g++ 12 can destroy an awaited expression's temporaries twice.
  std::string statement(databricks_version_statement());
  // The session is private to this test, so it gets a fresh InFlight and no progress: no window's
  // cancel refers to it.
  auto result = co_await run_locked(std::move(*session), std::move(statement), std::make_shared<InFlight>(), nullptr);
  if (!result) co_return Unexpected(std::move(result.error()));
  auto version = first_cell_text(std::move(result->rows));
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return std::optional<std::string>(std::move(*version));
}

template <>
Task<Result<DatabricksArm::Connection, DatabaseError>> DatabricksArm::connect(config::ConnectionConfig config) {
  auto session = co_await open_session(std::move(config));
  if (!session) co_return Unexpected(std::move(session.error()));
  co_return Connection{std::move(*session)};
}

template <>
Task<Result<Rows, DatabaseError>> DatabricksArm::select(Connection connection, std::string sql) {
  auto result = co_await run_locked(std::move(connection.session), std::move(sql), std::move(connection.in_flight),
                                    std::move(connection.progress));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return std::move(result->rows);
}

// Not a coroutine: it hands on run_locked's task. Everything that task needs is moved into its
// parameters, so nothing refers to `connection` after the return.
template <>
Task<Result<SqlQueryResult, DatabaseError>> DatabricksArm::query(Connection connection, std::string sql) {
  return run_locked(std::move(connection.session), std::move(sql), std::move(connection.in_flight),
                    std::move(connection.progress));
}

template <>
Task<Result<void, DatabaseError>> DatabricksArm::execute(Connection connection, std::string sql) {
  return run_locked_dropped(std::move(connection.session), std::move(sql), std::move(connection.in_flight));
}

// Holds the lock across all the statements, so no other statement of the window gets in between,
// and registers the whole transaction as one piece of work. `session` is declared before `guard`,
// so the guard is released while the session still exists.
template <>
Task<Result<void, DatabaseError>> DatabricksArm::transaction(Connection connection, std::vector<std::string> statements) {
  auto session = std::move(connection.session);
  auto guard = co_await session->lock.lock();
  co_return co_await InFlight::run(std::move(connection.in_flight), in_transaction(session, std::move(statements)));
}

template <>
Task<Result<void, DatabaseError>> DatabricksArm::batch_insert(Connection connection,
                                                              batch_insert::BatchInsertStatements statements) {
  auto session = std::move(connection.session);
  // The action is called once for each insert, so it keeps its own shared pointers and passes
  // copies on. The lock is taken anew each time: three inserts lock three times, and another
  // statement of the window may run between them.
  StatementAction action = [session, in_flight = connection.in_flight](std::string sql) {
    return run_locked_dropped(session, std::move(sql), in_flight);
  };
  // The limit is 1 because the inserts share one session and its lock; a higher one would only
  // queue them there.
  co_return co_await execute_concurrently(std::move(statements), 1, std::move(action));
}

namespace {

// The warehouse is asked to cancel before the statement is let go here: letting it go ends its
// task, which closes its operation, and the warehouse refuses to cancel an operation it has
// already closed.
Task<CancelOutcome> cancel_running(DatabricksConnection connection) {
  // `connection` is taken by value, so the session and the shared objects outlive the awaited
  // request even if the window lets go of its own.
  if (!connection.in_flight->busy()) co_return CancelOutcome::Idle;
  bool sent = false;
  if (auto operation = connection.progress->handle())
    sent = static_cast<bool>(
        co_await databricks::databricks_cancel_operation(connection.session->session.client(), std::move(*operation)));
  if (connection.in_flight->abort().empty()) co_return CancelOutcome::Idle;  // it ended on its own meanwhile
  // Sent needs both a recorded operation and a successful request to the warehouse. Otherwise the
  // answer is Unsupported, even though the local task has been aborted.
  co_return sent ? CancelOutcome::Sent : CancelOutcome::Unsupported;
}

}  // namespace

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const DatabricksConnection& connection) {
  co_return co_await cancel_running(connection);
}

Task<void> abandon_statement(const DatabricksConnection& connection) { (void)co_await cancel_running(connection); }

}  // namespace tessalune::database

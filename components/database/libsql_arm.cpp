// The LibSQL arm: every local call runs on the blocking pool; remote calls are the client's
// own tasks. The client's cells move into the layer's rows.
#include "database/libsql_arm.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/blocking.hpp"
#include "core/clock.hpp"
#include "database/client_rows.hpp"
#include "database/concurrent.hpp"

namespace tessalune::database {

namespace {

// Index of the LibSQL alternative in the configuration variant; std::get throws for a
// configuration of another kind, so libsql_open must only see LibSQL ones.
constexpr std::size_t libsql_index = config::kind_index(config::DatabaseKind::LibSql);
// INSERT statements of one remote batch in flight at once.
constexpr std::size_t batch_statements_in_flight = 100;
// LIMIT 0 returns no rows, so only the success or failure of the probe counts, whatever the size
// of the schema.
constexpr std::string_view test_statement = "SELECT * FROM sqlite_master LIMIT 0;";

DatabaseError join_error(const core::JoinError& e) { return DatabaseError::task_join(e.display()); }

// Runs a local call on the blocking pool.
template <class F>
auto blocking(F fn) -> Task<Result<typename std::invoke_result_t<F&>::value_type, DatabaseError>> {
  using T = typename std::invoke_result_t<F&>::value_type;
  // The value is a result inside a result: the outer one carries the pool's JoinError, the inner
  // one the job's own LibSqlError. The outer must be checked first, because the inner exists only
  // when it succeeded.
  auto done = co_await core::run_blocking(std::move(fn));
  if (!done) co_return Unexpected(join_error(done.error()));
  if (!*done) co_return Unexpected(libsql_database_error(std::move(done->error())));
  // A void job has no value to move out. Otherwise the first dereference leaves the pool's result
  // and the second the job's.
  if constexpr (std::is_void_v<T>)
    co_return Result<void, DatabaseError>();
  else
    co_return std::move(**done);
}

// The counterpart of `blocking` for remote calls, which are awaited directly and so have a single
// error layer to convert.
template <class T>
Result<T, DatabaseError> lift(Result<T, libsql::LibSqlError> done) {
  if (!done) return Unexpected(libsql_database_error(std::move(done.error())));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*done);
}

// Opening and running the initial statements form one pool job, so no connection is handed out
// before `initial` has succeeded, and a failure there fails the whole open.
Result<libsql::LocalDatabase, libsql::LibSqlError> open_local_blocking(const std::string& path, bool readonly,
                                                                       const std::optional<std::string>& initial) {
  auto db = libsql::local_open(path, readonly ? libsql::open_read_only : libsql::open_read_write_create);
  if (!db) return db;
  if (initial) {
    auto ran = libsql::local_execute(*db, *initial);
    if (!ran) return Unexpected(std::move(ran.error()));  // the database closes here
  }
  return db;
}

// Takes the configuration by value, so the coroutine owns the options it moves from across its
// suspensions.
Task<Result<LibSqlConnection, DatabaseError>> libsql_open(config::ConnectionConfig config) {
  auto options = std::move(std::get<libsql_index>(config));
  if (auto* remote = std::get_if<config::LibSqlRemote>(&options.database)) {
    // The remote client is given the executor this coroutine runs on. No pool job is needed, since
    // opening sends nothing.
    auto db = libsql::remote_open(remote->url, std::move(remote->token), co_await boost::asio::this_coro::executor);
    if (!db) co_return Unexpected(libsql_database_error(std::move(db.error())));
    co_return LibSqlConnection{std::make_shared<const LibSqlHandle>(LibSqlHandle{std::move(*db)})};
  }
  // The job owns copies of the path, flag and statements, so the pool thread does not depend on
  // this coroutine's frame.
  auto job = [path = std::get<config::LibSqlFile>(options.database).path, readonly = options.readonly,
              initial = options.initial] { return open_local_blocking(path, readonly, initial); };
  auto db = co_await blocking(std::move(job));
  if (!db) co_return Unexpected(std::move(db.error()));
  // Copies of the connection share this one handle and one InFlight, which the default member
  // initializer creates anew for each open.
  co_return LibSqlConnection{std::make_shared<const LibSqlHandle>(LibSqlHandle{std::move(*db)})};
}

// Columns as the layer writes them: the declared type, or empty.
SqlQueryResult layer_result(libsql::LibSqlRows rows, std::uint32_t duration) {
  SqlQueryResult out;
  out.columns.reserve(rows.columns.size());
  for (auto& column : rows.columns) out.columns.push_back({std::move(column.name), column.declared_type.value_or(std::string())});
  out.rows = rows_of_client_cells(std::move(rows.rows));
  out.rows_affected = rows.changes;
  out.duration = duration;
  return out;
}

// The connection is held by value so that the handle, and the pointer taken into it below, stay
// valid until the read ends. The pool job carries its own LocalDatabase object as well.
Task<Result<libsql::LibSqlRows, DatabaseError>> read_rows(LibSqlConnection connection, std::string sql) {
  if (const auto* local = std::get_if<libsql::LocalDatabase>(&connection.handle->db)) {
    auto job = [db = *local, sql = std::move(sql)] { return libsql::local_query(db, sql); };
    co_return co_await blocking(std::move(job));
  }
  co_return lift(co_await libsql::remote_query(std::get<libsql::RemoteDatabase>(connection.handle->db), std::move(sql)));
}

// Reports success or failure only; whatever value the client's execute call returns is dropped on
// both paths.
Task<Result<void, DatabaseError>> run_statement(LibSqlConnection connection, std::string sql) {
  if (const auto* local = std::get_if<libsql::LocalDatabase>(&connection.handle->db)) {
    auto job = [db = *local, sql = std::move(sql)]() -> Result<void, libsql::LibSqlError> {
      auto ran = libsql::local_execute(db, sql);
      if (!ran) return Unexpected(std::move(ran.error()));
      return {};
    };
    co_return co_await blocking(std::move(job));
  }
  auto ran = co_await libsql::remote_execute(std::get<libsql::RemoteDatabase>(connection.handle->db), std::move(sql));
  if (!ran) co_return Unexpected(libsql_database_error(std::move(ran.error())));
  co_return Result<void, DatabaseError>();
}

// A remote database's call, run so that Stop and a close can abort it; a local one as it is.
template <class T>
Task<Result<T, DatabaseError>> guarded(const LibSqlConnection& connection, Task<Result<T, DatabaseError>> task) {
  // Only remote work is registered with `in_flight`, which is what cancel_statement and
  // abandon_statement abort. A local task comes back unregistered, so those calls have nothing of
  // it to stop.
  if (std::holds_alternative<libsql::RemoteDatabase>(connection.handle->db))
    return InFlight::run(connection.in_flight, std::move(task));
  return task;
}

Task<Result<Rows, DatabaseError>> select_rows(LibSqlConnection connection, std::string sql) {
  auto rows = co_await read_rows(std::move(connection), std::move(sql));
  if (!rows) co_return Unexpected(std::move(rows.error()));
  co_return rows_of_client_cells(std::move(rows->rows));
}

Task<Result<SqlQueryResult, DatabaseError>> query_result(LibSqlConnection connection, std::string sql) {
  // The measured time spans the whole read, including a local job's wait for a pool thread. It is
  // taken before layer_result, so converting the cells is not counted.
  const core::Stopwatch clock;
  auto rows = co_await read_rows(std::move(connection), std::move(sql));
  if (!rows) co_return Unexpected(std::move(rows.error()));
  const std::uint32_t elapsed = clock.elapsed_ms();
  co_return layer_result(std::move(*rows), elapsed);
}

// The list goes down in a single client call, locally a single pool job; undoing the earlier
// statements when a later one fails is left to that call.
Task<Result<void, DatabaseError>> in_transaction(LibSqlConnection connection, std::vector<std::string> statements) {
  if (const auto* local = std::get_if<libsql::LocalDatabase>(&connection.handle->db)) {
    auto job = [db = *local, statements = std::move(statements)] { return libsql::local_transaction(db, statements); };
    co_return co_await blocking(std::move(job));
  }
  co_return lift(
      co_await libsql::remote_transaction(std::get<libsql::RemoteDatabase>(connection.handle->db), std::move(statements)));
}

}  // namespace

DatabaseError libsql_database_error(libsql::LibSqlError error) { return DatabaseError::libsql(std::move(error.text)); }

template <>
Task<Result<std::optional<std::string>, DatabaseError>> LibSqlArm::test(config::ConnectionConfig config) {
  // The probe uses read_rows directly, without `guarded`, so a test is not registered for Stop. An
  // unreachable remote server shows up at the probe rather than at the open. The empty optional
  // returned on success means no version is known.
  auto opened = co_await libsql_open(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto probe = co_await read_rows(std::move(*opened), std::string(test_statement));
  if (!probe) co_return Unexpected(std::move(probe.error()));
  co_return std::optional<std::string>();
}

template <>
Task<Result<LibSqlConnection, DatabaseError>> LibSqlArm::connect(config::ConnectionConfig config) {
  return libsql_open(std::move(config));
}

template <>
Task<Result<Rows, DatabaseError>> LibSqlArm::select(Connection connection, std::string sql) {
  // select_rows must get a copy of the connection: its argument is built before `guarded` reads
  // the handle, so moving it would leave `guarded` with a null pointer. The operations below
  // follow the same pattern.
  return guarded(connection, select_rows(connection, std::move(sql)));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> LibSqlArm::query(Connection connection, std::string sql) {
  return guarded(connection, query_result(connection, std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> LibSqlArm::execute(Connection connection, std::string sql) {
  return guarded(connection, run_statement(connection, std::move(sql)));
}

template <>
Task<Result<void, DatabaseError>> LibSqlArm::transaction(Connection connection, std::vector<std::string> statements) {
  return guarded(connection, in_transaction(connection, std::move(statements)));
}

template <>
Task<Result<void, DatabaseError>> LibSqlArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  // A local file runs one statement at a time on its one connection; a remote database takes
  // several at once.
  const std::size_t limit = std::holds_alternative<libsql::LocalDatabase>(connection.handle->db) ? 1 : batch_statements_in_flight;
  // Calls run_statement rather than `execute`, so single statements are not registered one by one;
  // the `guarded` call below registers the batch as one task. The captured copy keeps the handle
  // alive for as long as the action exists.
  StatementAction action = [connection](std::string sql) { return run_statement(connection, std::move(sql)); };
  return guarded(connection, execute_concurrently(std::move(statements), limit, std::move(action)));
}

// A coroutine that takes a reference: the caller must keep the connection alive until the task
// ends. A local file answers Unsupported even when nothing is running, while a remote database
// with no request in flight answers Idle.
Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const LibSqlConnection& connection) {
  if (std::holds_alternative<libsql::LocalDatabase>(connection.handle->db)) co_return CancelOutcome::Unsupported;
  co_return abort_without_server_cancel(*connection.in_flight);
}

// The outcome of the abort is dropped because there is nobody to report it to. On a local file
// there is nothing registered to abort. The connection must outlive this task too.
Task<void> abandon_statement(const LibSqlConnection& connection) {
  (void)connection.in_flight->abort();
  co_return;
}

}  // namespace tessalune::database

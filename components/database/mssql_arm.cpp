// The MsSql arm (SQL Server): the saved settings become the client's, one client per window
// behind its lock, a broken connection replaced by a fresh one that has run the initial
// statement again, and the client's cells moved into the layer's records.
//
// Every client call blocks, so each runs on the blocking pool; the window's lock is held
// across it. The failed operation is never repeated: it reports its error, and the next
// operation runs on the new client.
#include "database/mssql_arm.hpp"

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "database/client_rows.hpp"
#include "database/settings.hpp"
#include "mssql/client.hpp"

namespace tessalune::database {

struct MsSqlState {
  MsSqlState(mssql::MsSqlClient c, MsSqlClientSetup s) : client(std::move(c)), setup(std::move(s)) {}
  core::AsyncMutex lock;
  mssql::MsSqlClient client;
  MsSqlClientSetup setup;  // kept to open the client again, and a second one for batch inserts
  // While a statement runs: its client's stop, copied under the lock when it starts, so a Stop
  // or a close never reads the client the statement may be replacing.
  std::mutex running_mutex;
  std::shared_ptr<mssql::MsSqlStop> running;
  std::atomic<bool> abandoned{false};  // the window closed: a broken client is not replaced
};

namespace {

constexpr std::size_t mssql_index = config::kind_index(config::DatabaseKind::MsSql);
constexpr std::string_view version_statement = "SELECT @@VERSION;";

DatabaseError client_error(const mssql::MsSqlError& e) {
  if (e.kind() == mssql::MsSqlErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(e.display());
  return DatabaseError::mssql(e.display());
}
DatabaseError join_error(const core::JoinError& e) { return DatabaseError::task_join(e.display()); }

mssql::MsSqlSettings client_settings(const MsSqlClientSettings& s) {
  mssql::MsSqlSettings out;
  out.host = s.host;
  out.port = s.port;
  out.database = s.database;
  out.application_name = s.application_name;
  if (const auto* login = std::get_if<config::MsSqlServerAuth>(&s.auth))
    out.sql_login = mssql::MsSqlLogin{login->user, login->password};
  out.readonly_intent = s.readonly_intent;
  return out;
}

// Opens and logs in a client, then runs the initial statement on it. The initial statement goes
// as a plain batch so that what it sets (USE, SET, #temp tables) lasts for the session.
Result<mssql::MsSqlClient, mssql::MsSqlError> open_blocking(const MsSqlClientSetup& setup) {
  auto client = mssql::mssql_connect_blocking(client_settings(setup.settings));
  if (!client) return client;
  if (setup.initial) {
    auto ran = mssql::mssql_batch_blocking(*client, *setup.initial);
    if (!ran) return Unexpected(std::move(ran.error()));  // the new client closes here
  }
  return client;
}

Task<Result<mssql::MsSqlClient, DatabaseError>> open_client(MsSqlClientSetup setup) {
  // Lambdas and arguments awaited on are named first: g++ 12 destroys temporaries of a co_await
  // expression twice.
  auto job = [setup = std::move(setup)] { return open_blocking(setup); };
  auto opened = co_await core::run_blocking(std::move(job));
  if (!opened) co_return Unexpected(join_error(opened.error()));
  if (!*opened) co_return Unexpected(client_error(opened->error()));
  co_return std::move(**opened);
}

// After `failed`: a connection that broke is replaced; the caller still reports its own error,
// or the new opening's error when that fails too (the old client then stays).
template <class T>
Result<T, mssql::MsSqlError> reconnecting(MsSqlState& state, Result<T, mssql::MsSqlError> failed) {
  if (failed || !(failed.error().breaks_connection() || mssql::mssql_client_dead(state.client))) return failed;
  if (state.abandoned) return failed;
  auto fresh = open_blocking(state.setup);
  if (!fresh) return Unexpected(std::move(fresh.error()));
  state.client = std::move(*fresh);
  return failed;
}

// Runs `op` on the window's client under its lock, on the blocking pool.
template <class F>
auto locked(std::shared_ptr<MsSqlState> state, F op)
    -> Task<Result<typename std::invoke_result_t<F&, mssql::MsSqlClient&>::value_type, DatabaseError>> {
  using T = typename std::invoke_result_t<F&, mssql::MsSqlClient&>::value_type;
  auto guard = co_await state->lock.lock();
  auto job = [state, op = std::move(op)]() mutable {
    {
      std::lock_guard hold(state->running_mutex);
      state->running = mssql::mssql_stop_of(state->client);
      if (state->running) state->running->clear();
    }
    auto done = reconnecting<T>(*state, op(state->client));
    std::lock_guard hold(state->running_mutex);
    state->running.reset();
    return done;
  };
  auto done = co_await core::run_blocking(std::move(job));
  guard.unlock();
  if (!done) co_return Unexpected(join_error(done.error()));
  if (!*done) co_return Unexpected(client_error(done->error()));
  if constexpr (std::is_void_v<T>)
    co_return Result<void, DatabaseError>();
  else
    co_return std::move(**done);
}

Task<Result<mssql::MsSqlRows, DatabaseError>> read_results(std::shared_ptr<MsSqlState> state, std::string sql) {
  return locked(std::move(state),
                [sql = std::move(sql)](mssql::MsSqlClient& client) { return mssql::mssql_simple_query_blocking(client, sql); });
}

// A statement through sp_executesql, except one that begins with CREATE SCHEMA, which must be
// the first statement of its batch and so goes as a plain batch.
Result<void, mssql::MsSqlError> execute_statement_blocking(mssql::MsSqlClient& client, const std::string& sql) {
  if (mssql::mssql_begins_create_schema(sql)) return mssql::mssql_batch_blocking(client, sql);
  return mssql::mssql_executesql_blocking(client, sql);
}

// Closes a client (or the last copy of a session) on the blocking pool: closing writes to the
// socket, which belongs off the I/O threads.
template <class T>
Task<void> release_on_pool(T value) {
  auto release = [value = std::move(value)]() mutable { T().swap(value); };
  (void)co_await core::run_blocking(std::move(release));
}

struct ClientBox {
  mssql::MsSqlClient client;
  void swap(ClientBox& other) noexcept { std::swap(client, other.client); }
};
struct StateBox {
  std::shared_ptr<MsSqlState> state;
  void swap(StateBox& other) noexcept { state.swap(other.state); }
};

}  // namespace

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const MsSqlConnection& connection) {
  std::lock_guard hold(connection.state->running_mutex);
  if (!connection.state->running) co_return CancelOutcome::Idle;
  connection.state->running->cancel();
  co_return CancelOutcome::Sent;
}

Task<void> abandon_statement(const MsSqlConnection& connection) {
  connection.state->abandoned = true;
  std::lock_guard hold(connection.state->running_mutex);
  if (!connection.state->running) co_return;
  // The link goes at once; the server ends the session's statement as the connection drops.
  connection.state->running->cancel();
  connection.state->running->shut_link();
}

template <>
Task<Result<MsSqlConnection, DatabaseError>> MsSqlArm::connect(config::ConnectionConfig config) {
  MsSqlClientSetup setup = mssql_client_config(std::move(std::get<mssql_index>(config)));
  MsSqlClientSetup copy = setup;
  auto client = co_await open_client(std::move(copy));
  if (!client) co_return Unexpected(std::move(client.error()));
  co_return MsSqlConnection{std::make_shared<MsSqlState>(std::move(*client), std::move(setup))};
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> MsSqlArm::test(config::ConnectionConfig config) {
  auto opened = co_await connect(std::move(config));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  std::shared_ptr<MsSqlState> state = std::move(opened->state);
  std::shared_ptr<MsSqlState> used = state;
  std::string statement(version_statement);
  auto result = co_await read_results(std::move(used), std::move(statement));
  StateBox last{std::move(state)};
  co_await release_on_pool(std::move(last));
  if (!result) co_return Unexpected(std::move(result.error()));
  auto text = first_cell_text(rows_of_client_cells(std::move(result->rows)));
  if (!text) co_return Unexpected(std::move(text.error()));
  co_return std::optional<std::string>(std::move(*text));
}

template <>
Task<Result<Rows, DatabaseError>> MsSqlArm::select(Connection connection, std::string sql) {
  auto result = co_await read_results(std::move(connection.state), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  co_return rows_of_client_cells(std::move(result->rows));
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> MsSqlArm::query(Connection connection, std::string sql) {
  auto result = co_await read_results(std::move(connection.state), std::move(sql));
  if (!result) co_return Unexpected(std::move(result.error()));
  auto out = query_result_of_client(std::move(result->columns), std::move(result->rows));
  out.duration = result->duration_ms;
  co_return out;
}

template <>
Task<Result<void, DatabaseError>> MsSqlArm::execute(Connection connection, std::string sql) {
  // A plain batch: a USE, SET or #temp table of the window's statement lasts for its session.
  return locked(std::move(connection.state),
                [sql = std::move(sql)](mssql::MsSqlClient& client) { return mssql::mssql_batch_blocking(client, sql); });
}

template <>
Task<Result<void, DatabaseError>> MsSqlArm::transaction(Connection connection, std::vector<std::string> statements) {
  // One text, the statements joined by line feeds so that one ending in a "--" comment cannot
  // swallow the next; any transaction control is the statements' own.
  std::string joined = join_transaction_statements(statements);
  std::vector<std::string>().swap(statements);
  return locked(std::move(connection.state),
                [sql = std::move(joined)](mssql::MsSqlClient& client) { return execute_statement_blocking(client, sql); });
}

template <>
Task<Result<void, DatabaseError>> MsSqlArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  std::optional<MsSqlClientSetup> setup;
  {
    std::shared_ptr<MsSqlState> state = std::move(connection.state);
    auto guard = co_await state->lock.lock();
    setup = state->setup;
  }
  auto client = co_await open_client(std::move(*setup));
  if (!client) co_return Unexpected(std::move(client.error()));
  ClientBox own{std::move(*client)};
  std::optional<DatabaseError> failed;
  // One statement at a time on the batch's own client; no reconnect, no enclosing transaction.
  while (auto statement = statements.next_insert_batch()) {
    auto job = [client = &own.client, sql = std::move(*statement)] { return mssql::mssql_executesql_blocking(*client, sql); };
    auto ran = co_await core::run_blocking(std::move(job));
    if (!ran) {
      failed = join_error(ran.error());
      break;
    }
    if (!*ran) {
      failed = client_error(ran->error());
      break;
    }
  }
  co_await release_on_pool(std::move(own));
  if (failed) co_return Unexpected(std::move(*failed));
  co_return Result<void, DatabaseError>();
}

}  // namespace tessalune::database

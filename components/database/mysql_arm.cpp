// The MySql arm: the configuration turned into client options, one pooled connection per window
// behind its lock, and the client's rows moved into the layer's records.
#include "database/mysql_arm.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "database/records.hpp"
#include "database/tunnel.hpp"
#include "mysql/lib.hpp"

namespace tessalune::database {

// The window's client and the lock that keeps one operation on it at a time.
struct MySqlState {
  explicit MySqlState(mysql::MySqlClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  mysql::MySqlClient client;
  // While a statement runs: its connection, copied under the lock when it starts, so a Stop or a
  // close never reads the client the statement may be replacing.
  struct Running {
    mysql::MySqlConnHandle conn;
    mysql::MySqlPoolHandle pool;
    std::shared_ptr<std::atomic<bool>> abandoned;
    bool manticore = false;
  };
  std::mutex running_mutex;
  std::optional<Running> running;
  // The local forward of a connection through SSH; it closes with the window's connection.
  proxy::TunnelStop tunnel;
  // Whether the session was inside a transaction after its last statement, readable without
  // the lock while another statement runs.
  std::atomic<bool> in_transaction{false};
};

namespace {

constexpr std::size_t mysql_index = config::kind_index(config::DatabaseKind::MySql);
constexpr std::size_t mariadb_index = config::kind_index(config::DatabaseKind::MariaDb);
constexpr std::size_t manticore_index = config::kind_index(config::DatabaseKind::ManticoreSearch);

DatabaseError client_error(const mysql::MySqlError& e) {
  if (e.kind() == mysql::MySqlErrorKind::AnswerTooLarge) return DatabaseError::answer_too_large(e.display());
  return DatabaseError::mysql(e.display());
}

mysql::MySqlTlsMode tls_mode_of(config::MySqlTlsMode mode) {
  switch (mode) {
    case config::MySqlTlsMode::Required: return mysql::MySqlTlsMode::Required;
    case config::MySqlTlsMode::RequiredVerify: return mysql::MySqlTlsMode::RequiredVerify;
    case config::MySqlTlsMode::Disabled: return mysql::MySqlTlsMode::Disabled;
  }
  return mysql::MySqlTlsMode::Disabled;
}

// Drops `connection` on the blocking pool: when it is the last copy, closing its connection
// writes to the server, which belongs off the I/O threads.
Task<void> release_on_pool(MySqlConnection connection) {
  auto release = [state = std::move(connection.state)]() mutable { state.reset(); };
  (void)co_await core::run_blocking(std::move(release));
}

Task<Result<void, DatabaseError>> release_client_on_pool(mysql::MySqlClient client) {
  auto release = [client = std::move(client)]() mutable { client = {}; };
  (void)co_await core::run_blocking(std::move(release));
  co_return Result<void, DatabaseError>();
}

// Marks the window's connection busy for as long as it lives.
class RunningMark {
 public:
  explicit RunningMark(MySqlState& s) : s_(s) {
    std::lock_guard hold(s_.running_mutex);
    s_.running = MySqlState::Running{s_.client.conn, s_.client.pool, s_.client.abandoned, s_.client.manticore};
  }
  ~RunningMark() {
    std::lock_guard hold(s_.running_mutex);
    s_.running.reset();
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  MySqlState& s_;
};

// The statement running on the window's connection, if any.
std::optional<MySqlState::Running> running_of(MySqlState& s) {
  std::lock_guard hold(s.running_mutex);
  return s.running;
}

// One statement under the window's lock. `duration_ms`, when given, gets the time from taking
// the lock to the last converted cell.
Task<Result<mysql::MySqlQueryRows, DatabaseError>> locked_rows(std::shared_ptr<MySqlState> state, std::string sql,
                                                               std::uint32_t* duration_ms) {
  auto run = [sql = std::move(sql)](MySqlState& s) mutable -> Task<Result<mysql::MySqlQueryRows, mysql::MySqlError>> {
    const RunningMark mark(s);
    auto rows = co_await mysql::mysql_query_rows(s.client, std::move(sql));
    // After a broken link the client holds a fresh connection, outside any transaction.
    s.in_transaction = mysql::mysql_in_transaction(s.client.conn);
    co_return rows;
  };
  auto rows = co_await timed_under_lock(std::move(state), duration_ms, std::move(run));
  if (!rows) co_return Unexpected(client_error(rows.error()));
  co_return std::move(*rows);
}

Task<Result<MySqlConnection, DatabaseError>> open(MySqlClientSettings settings, bool manticore) {
  proxy::TunnelStop tunnel;
  if (settings.proxy) {
    // The client dials the forward on 127.0.0.1; a verified TLS connection still checks the
    // configured host's name, never the forward's address.
    std::string target = settings.client.host;
    auto forward = co_await open_local_forward(*settings.proxy, std::move(target), settings.client.port);
    if (!forward) co_return Unexpected(std::move(forward.error()));
    if (settings.client.tls_mode == mysql::MySqlTlsMode::RequiredVerify) settings.client.tls_name = settings.client.host;
    settings.client.host = forward->host;
    settings.client.port = forward->port;
    tunnel = std::move(forward->stop);
  }
  auto pool = mysql::mysql_pool_new(std::move(settings.client));
  if (!pool) co_return Unexpected(client_error(pool.error()));
  auto client = co_await mysql::mysql_check_conn(std::move(*pool), manticore);
  if (!client) co_return Unexpected(client_error(client.error()));
  auto state = std::make_shared<MySqlState>(std::move(*client));
  state->tunnel = std::move(tunnel);
  // The init statements may have opened a transaction: the session is in it from the start.
  state->in_transaction = mysql::mysql_in_transaction(state->client.conn);
  co_return MySqlConnection{std::move(state)};
}

// The MySQL-shaped record and the Manticore marker of a configuration this arm serves.
struct Opening {
  config::MySqlConfig record;
  bool manticore = false;
};
Opening opening_of(config::ConnectionConfig config) {
  if (auto* manticore = std::get_if<manticore_index>(&config)) {
    config::MySqlConfig record = manticore_mysql_options(std::move(*manticore));
    // Manticore's read-only session is its own "SET ro = 1;", already in `initial`; it has no
    // read-only transactions to ask for.
    record.readonly = false;
    return {std::move(record), true};
  }
  if (auto* mariadb = std::get_if<mariadb_index>(&config)) return {std::move(*mariadb), false};
  return {std::move(std::get<mysql_index>(config)), false};
}

// A window's connection opened as its window is built (mysql_prepare), for that window's connect
// to take: the same open the connect makes, of exactly the configuration the connect asks for
// (kind, server, user, password, database, TLS material, read-only), taken with its outcome,
// a failure too, so the server meets the one login it would have met. One that no connect
// takes within a few seconds is closed.
struct PreparedConnect {
  explicit PreparedConnect(config::ConnectionConfig c) : config(std::move(c)) {}
  PreparedConnect(const PreparedConnect&) = delete;
  PreparedConnect& operator=(const PreparedConnect&) = delete;
  ~PreparedConnect() {
    // The password and the client key are not left in freed memory.
    const auto wipe = [](std::optional<std::string>& s) {
      if (s && !s->empty()) ::explicit_bzero(s->data(), s->size());
    };
    if (auto* mysql = std::get_if<mysql_index>(&config)) {
      wipe(mysql->password);
      wipe(mysql->tls.config.key);
    } else if (auto* mariadb = std::get_if<mariadb_index>(&config)) {
      wipe(mariadb->password);
      wipe(mariadb->tls.config.key);
    } else if (auto* manticore = std::get_if<manticore_index>(&config)) {
      wipe(manticore->tls.config.key);
    }
  }
  config::ConnectionConfig config;
  core::AsyncMutex done;  // held until `opened` is set
  std::optional<Result<MySqlConnection, DatabaseError>> opened;
};

constexpr auto prepared_connect_life = std::chrono::seconds(10);

struct PreparedConnects {
  std::mutex lock;
  std::vector<std::shared_ptr<PreparedConnect>> waiting;

  // Whether `connect` was still waiting (no connect took it).
  bool drop(const std::shared_ptr<PreparedConnect>& connect) {
    std::lock_guard hold(lock);
    auto at = std::find(waiting.begin(), waiting.end(), connect);
    if (at == waiting.end()) return false;
    waiting.erase(at);
    return true;
  }
  std::shared_ptr<PreparedConnect> take(const config::ConnectionConfig& config) {
    std::lock_guard hold(lock);
    auto at = std::find_if(waiting.begin(), waiting.end(), [&](const auto& c) { return c->config == config; });
    if (at == waiting.end()) return nullptr;
    auto connect = std::move(*at);
    waiting.erase(at);
    return connect;
  }
};
PreparedConnects& prepared_connects() {
  static auto* const connects = new PreparedConnects;  // outlives the run time's last task
  return *connects;
}

Task<void> run_prepared_connect(std::shared_ptr<PreparedConnect> connect, core::AsyncMutexGuard opening) {
  auto executor = co_await boost::asio::this_coro::executor;
  Opening what = opening_of(connect->config);
  auto opened = co_await open(mysql_client_config(std::move(what.record)), what.manticore);
  connect->opened = std::move(opened);
  opening.unlock();
  boost::asio::steady_timer life(executor, prepared_connect_life);
  (void)co_await life.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!prepared_connects().drop(connect)) co_return;
  auto left = std::exchange(connect->opened, std::nullopt);
  if (left && *left) co_await release_on_pool(std::move(**left));
}

// What the connect of `config` takes: the outcome of the open begun for exactly that
// configuration, if one was begun and not yet taken; none otherwise (the connect opens its own).
Task<std::optional<Result<MySqlConnection, DatabaseError>>> take_prepared_connect(const config::ConnectionConfig& config) {
  auto connect = prepared_connects().take(config);
  if (!connect) co_return std::nullopt;
  auto done = co_await connect->done.lock();
  co_return std::exchange(connect->opened, std::nullopt);
}

}  // namespace

void mysql_prepare(boost::asio::any_io_executor executor, const config::ConnectionConfig& config) {
  // Only a direct connection with no statements of the user's own is opened ahead: a tunnel's
  // forward and an initial statement (which may change data) are begun only when asked for.
  const auto direct = [](const auto& record) { return !record.initial && !record.proxy; };
  if (const auto* mysql = std::get_if<mysql_index>(&config)) {
    if (!direct(*mysql)) return;
  } else if (const auto* mariadb = std::get_if<mariadb_index>(&config)) {
    if (!direct(*mariadb)) return;
  } else {
    return;
  }
  auto connect = std::make_shared<PreparedConnect>(config);
  auto opening = connect->done.try_lock();
  if (!opening) return;
  {
    std::lock_guard hold(prepared_connects().lock);
    prepared_connects().waiting.push_back(connect);
  }
  core::spawn(std::move(executor), run_prepared_connect(std::move(connect), std::move(*opening)));
}

config::MySqlConfig manticore_mysql_options(config::ManticoreSearchConfig config) {
  config::MySqlConfig out;
  out.host = std::move(config.host);
  out.port = config.port.value_or(manticore_default_port);
  out.user = "";
  out.readonly = config.readonly;
  if (!config.readonly) {
    out.initial = std::move(config.initial);
  } else if (!config.initial) {
    out.initial = std::string(manticore_readonly_statement);
  } else {
    out.initial = std::string(manticore_readonly_statement) + " " + *config.initial;
  }
  out.tls = std::move(config.tls);
  out.proxy = std::move(config.proxy);
  return out;
}

MySqlClientSettings mysql_client_config(config::MySqlConfig config) {
  MySqlClientSettings out;
  mysql::MySqlOptions& o = out.client;
  o.host = config.host ? std::move(*config.host) : std::string("localhost");
  o.port = config.port.value_or(mysql_default_port);
  o.user = std::move(config.user);
  o.password = std::move(config.password);
  o.database = std::move(config.database);
  o.tls_mode = tls_mode_of(config.tls.mode);
  if (o.tls_mode != mysql::MySqlTlsMode::Disabled) {
    // A certificate without its key (or the reverse) is no identity: neither is sent.
    if (config.tls.config.cert && config.tls.config.key) {
      o.tls_cert = std::move(config.tls.config.cert);
      o.tls_key = std::move(config.tls.config.key);
    }
    o.tls_ca = std::move(config.tls.config.ca);
  }
  if (config.initial) o.init.push_back(std::move(*config.initial));
  o.read_only = config.readonly;
  o.compress = true;
  out.proxy = std::move(config.proxy);
  return out;
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const MySqlConnection& connection) {
  auto running = running_of(*connection.state);
  if (!running) co_return CancelOutcome::Idle;
  // Manticore Search has no KILL QUERY.
  if (running->manticore) co_return CancelOutcome::Unsupported;
  auto killed = co_await mysql::mysql_kill(std::move(running->pool), mysql::mysql_connection_id(running->conn), false);
  if (!killed) co_return Unexpected(client_error(killed.error()));
  co_return CancelOutcome::Sent;
}

std::optional<bool> in_user_transaction(const MySqlConnection& connection) { return connection.state->in_transaction.load(); }

Task<void> abandon_statement(const MySqlConnection& connection) {
  connection.state->client.abandoned->store(true);
  auto running = running_of(*connection.state);
  if (!running) co_return;
  // The local link goes first, so the statement's call returns now even when the server no
  // longer answers; then the server ends the session, and with it the statement.
  running->abandoned->store(true);
  const auto id = mysql::mysql_connection_id(running->conn);
  mysql::mysql_shut_link(running->conn);
  if (!running->manticore) (void)co_await mysql::mysql_kill(std::move(running->pool), id, true);
}

template <>
Task<Result<MySqlConnection, DatabaseError>> MySqlArm::connect(config::ConnectionConfig config) {
  if (auto prepared = co_await take_prepared_connect(config)) co_return std::move(*prepared);
  Opening opening = opening_of(std::move(config));
  co_return co_await open(mysql_client_config(std::move(opening.record)), opening.manticore);
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> MySqlArm::test(config::ConnectionConfig config) {
  Opening opening = opening_of(std::move(config));
  const std::string_view statement = opening.manticore ? manticore_version_statement : mysql_version_statement;
  auto opened = co_await open(mysql_client_config(std::move(opening.record)), opening.manticore);
  if (!opened) co_return Unexpected(std::move(opened.error()));
  MySqlConnection connection = std::move(*opened);
  auto rows = co_await select(connection, std::string(statement));
  co_await release_on_pool(std::move(connection));
  if (!rows) co_return Unexpected(std::move(rows.error()));
  auto text = first_cell_text(std::move(*rows));
  if (!text) co_return Unexpected(std::move(text.error()));
  co_return std::optional<std::string>(std::move(*text));
}

template <>
Task<Result<Rows, DatabaseError>> MySqlArm::select(Connection connection, std::string sql) {
  auto rows = co_await locked_rows(std::move(connection.state), std::move(sql), nullptr);
  if (!rows) co_return Unexpected(std::move(rows.error()));
  co_return std::move(rows->rows);
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> MySqlArm::query(Connection connection, std::string sql) {
  std::uint32_t duration = 0;
  auto rows = co_await locked_rows(std::move(connection.state), std::move(sql), &duration);
  if (!rows) co_return Unexpected(std::move(rows.error()));
  SqlQueryResult out;
  out.columns.reserve(rows->columns.size());
  for (auto& column : rows->columns) out.columns.push_back({std::move(column.name), std::move(column.datatype)});
  out.rows = std::move(rows->rows);
  out.duration = duration;
  out.rows_affected = rows->affected;
  co_return out;
}

template <>
Task<Result<void, DatabaseError>> MySqlArm::execute(Connection connection, std::string sql) {
  auto rows = co_await locked_rows(std::move(connection.state), std::move(sql), nullptr);
  if (!rows) co_return Unexpected(std::move(rows.error()));
  co_return Result<void, DatabaseError>();
}

template <>
Task<Result<void, DatabaseError>> MySqlArm::transaction(Connection connection, std::vector<std::string> statements) {
  std::shared_ptr<MySqlState> state = std::move(connection.state);
  auto guard = co_await state->lock.lock();
  // START TRANSACTION inside the user's open transaction would commit their work first, and
  // their ROLLBACK would then undo nothing.
  if (mysql::mysql_in_transaction(state->client.conn)) co_return Unexpected(DatabaseError::transaction_open());
  std::optional<RunningMark> mark;
  mark.emplace(*state);
  auto done = co_await mysql::mysql_run_transaction(state->client, std::move(statements));
  mark.reset();
  state->in_transaction = mysql::mysql_in_transaction(state->client.conn);
  guard.unlock();
  if (!done) co_return Unexpected(client_error(done.error()));
  co_return Result<void, DatabaseError>();
}

template <>
Task<Result<void, DatabaseError>> MySqlArm::batch_insert(Connection connection, batch_insert::BatchInsertStatements statements) {
  mysql::MySqlPoolHandle pool;
  bool manticore = false;
  {
    std::shared_ptr<MySqlState> state = std::move(connection.state);
    auto guard = co_await state->lock.lock();
    pool = state->client.pool;
    manticore = state->client.manticore;
  }
  auto client = co_await mysql::mysql_check_conn(std::move(pool), manticore);
  if (!client) co_return Unexpected(client_error(client.error()));
  mysql::MySqlClient own = std::move(*client);
  std::optional<DatabaseError> failed;
  while (auto statement = statements.next_insert_batch()) {
    auto ran = co_await mysql::mysql_run_statement(own, std::move(*statement));
    if (!ran) {
      failed = client_error(ran.error());
      break;
    }
  }
  co_await release_client_on_pool(std::move(own));
  if (failed) co_return Unexpected(std::move(*failed));
  co_return Result<void, DatabaseError>();
}

}  // namespace tessalune::database

// The Postgres arm: one typed simple Query per operation under the session lock, the client's
// text cells decoded into the layer's records as they arrive.
#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/runtime.hpp"

#include "database/postgres_arm.hpp"
#include "database/tunnel.hpp"
#include "pgsq/decode.hpp"
#include "pgsq/types.hpp"

namespace tessalune::database {
namespace {

// Settings whose SSH proxy, when one is configured, carries every session the client opens (the
// window's, a re-open, a batch insert's) through a tunnelled stream of its own; TLS inside it
// checks the configured host.
PgClientSettings with_tunnel(PgClientSettings settings) {
  if (settings.proxy && !settings.client.proxy) settings.client.proxy = postgres_tunnel(*settings.proxy);
  return settings;
}

using PgResults = std::vector<pgsq::PgTypedResult>;
using PgResultSet = pgsq::PgRows<pgsq::PgColumn>;

// Cancels the statement of an exchange whose rows passed the answer memory limit, so the server
// stops sending a result nobody will see. The send runs beside the exchange, which waits for it
// before it lets go of the session: a late cancel can then never reach the session's next
// statement.
class OverLimitCancel {
 public:
  // At the start of the exchange, under the session's lock.
  void arm(boost::asio::any_io_executor executor, std::optional<PgCancelTarget> target) {
    executor_ = std::move(executor);
    target_ = std::move(target);
  }
  // From the row sink, once the rows are dropped; nothing without a target (a session whose
  // server gave no cancel key then reads the rest and drops it).
  void fire() {
    if (sending_ || !target_) return;
    sending_ = std::make_shared<std::atomic<bool>>(false);
    boost::asio::co_spawn(executor_, send(std::move(*target_), sending_), boost::asio::detached);
    target_.reset();
  }
  Task<void> wait() {
    while (sending_ && !*sending_) co_await core::sleep_for(std::chrono::milliseconds(2));
  }

 private:
  static Task<void> send(PgCancelTarget target, std::shared_ptr<std::atomic<bool>> done) {
    auto executor = co_await boost::asio::this_coro::executor;
    (void)co_await pgsq::pg_send_cancel(std::move(executor), std::move(target.host), target.port, target.key,
                                        std::move(target.tunnel));
    *done = true;
  }
  boost::asio::any_io_executor executor_;
  std::optional<PgCancelTarget> target_;
  std::shared_ptr<std::atomic<bool>> sending_;  // set once the send ended
};

// Runs `sql` on the window's session under its lock. `duration_ms`, when given, receives the
// milliseconds of the exchange. The rows go to `rows` as they arrive, so they are decoded under
// the lock too; `over_limit`, when given, learns where the cancel goes.
//
// `refused_in_transaction`, when given, makes the exchange one that never runs inside a
// transaction the user opened: while the session is in one, nothing is sent and it is set.
Task<Result<PgResults, DatabaseError>> run_simple_query(std::shared_ptr<PostgresSession> session, std::string sql,
                                                        pgsq::PgRowSink* rows, std::uint32_t* duration_ms,
                                                        OverLimitCancel* over_limit = nullptr,
                                                        bool* refused_in_transaction = nullptr) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto run = [sql = std::move(sql), rows, over_limit, refused_in_transaction,
              executor](PostgresSession& s) mutable -> Task<Result<PgResults, pgsq::PgError>> {
    if (refused_in_transaction && s.client.socket.in_transaction()) {
      *refused_in_transaction = true;
      co_return PgResults{};
    }
    {
      // A tunnelled session's server is reached only through its tunnel: the cancel takes a
      // new stream of it.
      std::lock_guard hold(s.running_mutex);
      s.busy = true;
      s.running.reset();
      s.link = s.client.socket.link();
      if (auto key = s.client.socket.cancel_key())
        s.running = PgCancelTarget{s.client.config.host, s.client.config.port, *key, s.client.config.proxy};
      if (over_limit) over_limit->arm(executor, s.running);
    }
    auto done = co_await pgsq::pg_simple_query(s.client, std::move(sql), *rows);
    if (over_limit) co_await over_limit->wait();
    // A re-opened session starts idle; one whose link was cut reports what it last heard.
    s.transaction_status = s.client.socket.transaction_status();
    {
      std::lock_guard hold(s.running_mutex);
      s.busy = false;
      s.running.reset();
      s.link.reset();
    }
    co_return done;
  };
  auto results = co_await timed_under_lock(std::move(session), duration_ms, std::move(run));
  if (!results) co_return Unexpected(DatabaseError::postgres(std::move(results.error())));
  co_return std::move(*results);
}

// Decodes the first result set's rows into the layer's rows as the server sends them, so the
// result is never held twice; later sets are dropped, as every operation reads only the first.
// A cell that does not decode keeps its error for after the exchange, which still runs to its
// end so the session stays in step.
class FirstSetRows final : public pgsq::PgRowSink {
 public:
  explicit FirstSetRows(OverLimitCancel* over_limit = nullptr) : over_limit_(over_limit) {}

  void open(const std::vector<pgsq::FieldDescription>& fields) override {
    if (++sets_ != 1) return;
    columns_.reserve(fields.size());
    for (const auto& field : fields) {
      // Only a built-in type decodes as anything but text, so other names can wait.
      pgsq::PgType type = pgsq::pg_builtin_type_name(field.type_oid) ? pgsq::PgType{pgsq::PgTypeKnown{field.type_oid}}
                                                                     : pgsq::PgType{pgsq::PgTypeNamed{}};
      columns_.push_back(pgsq::PgColumn{field.name, std::move(type), field.format == 0});
    }
  }

  void row(std::string_view body) override {
    if (sets_ != 1 || failure_ || rows_.dropped()) return;
    rows_.open_row(columns_.size());
    auto cells = pgsq::PgRow::cells_of(body);
    for (const auto& column : columns_) {
      if (auto cell = pgsq::pg_decode_text_into(rows_, column, cells.next()); !cell) {
        failure_ = std::move(cell.error());
        return;
      }
    }
    if (rows_.dropped() && over_limit_) over_limit_->fire();
  }

  // Whether the rows passed the answer memory limit: that failure wins over the cancel's error.
  [[nodiscard]] bool dropped() const { return rows_.dropped(); }

  Result<Rows, DatabaseError> take() {
    if (rows_.dropped()) return Unexpected(DatabaseError::answer_too_large(*rows_.failure()));
    if (failure_) return Unexpected(DatabaseError::postgres_decode(std::move(*failure_)));
    return std::move(rows_);
  }

 private:
  OverLimitCancel* over_limit_;
  int sets_ = 0;
  std::vector<pgsq::PgColumn> columns_;
  Rows rows_;
  std::optional<pgsq::PgDecodeError> failure_;
};

// For statements whose rows nobody reads.
class DroppedRows final : public pgsq::PgRowSink {
 public:
  void open(const std::vector<pgsq::FieldDescription>&) override {}
  void row(std::string_view) override {}
};

// The first result set; Command entries before it are skipped, everything after is ignored.
PgResultSet* first_result_set(PgResults& results) {
  for (auto& entry : results)
    if (auto* set = std::get_if<PgResultSet>(&entry)) return set;
  return nullptr;
}

// The settings of the three PostgreSQL-protocol kinds.
Result<PgClientSettings, pgsq::PgError> settings_of(config::ConnectionConfig config) {
  using config::DatabaseKind;
  using config::kind_index;
  constexpr auto postgres = kind_index(DatabaseKind::Postgres), cockroach = kind_index(DatabaseKind::CockroachDb);
  if (auto* plain = std::get_if<postgres>(&config)) {
    auto settings = postgres_tls_connector_from_pem(std::move(*plain), postgres_default_port);
    // A PostgreSQL server's read-only transaction can be lifted from inside: each statement
    // then runs in one of its own, kept only when it wrote nothing.
    if (settings) settings->client.guard_each_statement = settings->client.read_only;
    return settings;
  }
  if (auto* cockroach_db = std::get_if<cockroach>(&config))
    return postgres_tls_connector_from_pem(std::move(*cockroach_db), cockroachdb_default_port);
  return questdb_client_config(std::move(std::get<kind_index(DatabaseKind::QuestDb)>(config)));
}

}  // namespace

Task<Result<CancelOutcome, DatabaseError>> postgres_cancel(const PostgresConnection& connection) {
  std::optional<PgCancelTarget> target;
  {
    std::lock_guard hold(connection.session->running_mutex);
    if (!connection.session->busy) co_return CancelOutcome::Idle;
    target = connection.session->running;
  }
  if (!target) co_return CancelOutcome::Unsupported;
  auto executor = co_await boost::asio::this_coro::executor;
  auto sent = co_await pgsq::pg_send_cancel(std::move(executor), std::move(target->host), target->port, target->key,
                                            std::move(target->tunnel));
  if (!sent) co_return Unexpected(DatabaseError::postgres(std::move(sent.error())));
  co_return CancelOutcome::Sent;
}

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const PostgresConnection& connection) {
  co_return co_await postgres_cancel(connection);
}

namespace {

std::atomic<long long> abandon_grace_ms{0};

std::chrono::milliseconds abandon_grace() {
  const long long set = abandon_grace_ms.load(std::memory_order_relaxed);
  return set > 0 ? std::chrono::milliseconds(set) : default_abandon_grace;
}

// Waits for the exchange on `link` to end, for `grace` at most, then cuts the link if it still
// runs there.
Task<void> let_go(std::shared_ptr<PostgresSession> session, std::shared_ptr<pgsq::PgLink> link, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    {
      std::lock_guard hold(session->running_mutex);
      if (session->link != link) co_return;  // that exchange has ended
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    co_await core::sleep_for(std::chrono::milliseconds(10));
  }
  link->cut();
}

}  // namespace

void set_abandon_grace(std::chrono::milliseconds grace) noexcept {
  abandon_grace_ms.store(grace.count(), std::memory_order_relaxed);
}

Task<void> abandon_statement(const PostgresConnection& connection) {
  // A cancelled statement's exchange ends at once with the server's error, and the session's
  // socket closes with its last holder. A server that ignores the cancel (or cannot be sent
  // one) would keep sending for as long as it likes: after the grace the link is cut.
  std::shared_ptr<pgsq::PgLink> link;
  {
    std::lock_guard hold(connection.session->running_mutex);
    if (connection.session->busy) link = connection.session->link;
  }
  if (!link) co_return;
  (void)co_await postgres_cancel(connection);
  core::spawn(co_await boost::asio::this_coro::executor, let_go(connection.session, std::move(link), abandon_grace()));
}

Result<PgClientSettings, pgsq::PgError> postgres_tls_connector_from_pem(config::PostgresConfig config,
                                                                        std::uint16_t default_port) {
  auto settings = postgres_client_config(std::move(config), default_port);
  if (!settings) return Unexpected(std::move(settings.error()));
  settings->client.application_name = std::string(application_name);
  return settings;
}

Task<Result<PostgresConnection, DatabaseError>> postgres_connect(PgClientSettings settings) {
  settings = with_tunnel(std::move(settings));
  auto kept = std::make_shared<const PgClientSettings>(settings);
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = co_await pgsq::pg_connect(executor, std::move(settings.client));
  if (!client) co_return Unexpected(DatabaseError::postgres(std::move(client.error())));
  auto session = std::make_shared<PostgresSession>(std::move(*client));
  // The initial statement may have opened a transaction: the session is in it from the start.
  session->transaction_status = session->client.socket.transaction_status();
  co_return PostgresConnection{std::move(session), std::move(kept)};
}

Task<Result<std::string, DatabaseError>> postgres_server_version(PgClientSettings settings) {
  auto opened = co_await postgres_connect(std::move(settings));
  if (!opened) co_return Unexpected(std::move(opened.error()));
  auto rows = co_await PostgresArm::select(std::move(*opened), "SELECT version();");
  if (!rows) co_return Unexpected(std::move(rows.error()));
  co_return first_cell_text(std::move(*rows));
}

template <>
Task<Result<std::optional<std::string>, DatabaseError>> PostgresArm::test(config::ConnectionConfig config) {
  auto settings = settings_of(std::move(config));
  if (!settings) co_return Unexpected(DatabaseError::postgres(std::move(settings.error())));
  auto version = co_await postgres_server_version(std::move(*settings));
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return std::optional<std::string>(std::move(*version));
}

template <>
Task<Result<PostgresConnection, DatabaseError>> PostgresArm::connect(config::ConnectionConfig config) {
  auto settings = settings_of(std::move(config));
  if (!settings) co_return Unexpected(DatabaseError::postgres(std::move(settings.error())));
  co_return co_await postgres_connect(std::move(*settings));
}

template <>
Task<Result<Rows, DatabaseError>> PostgresArm::select(Connection connection, std::string sql) {
  OverLimitCancel over_limit;
  FirstSetRows rows(&over_limit);
  auto results = co_await run_simple_query(connection.session, std::move(sql), &rows, nullptr, &over_limit);
  if (!results && !rows.dropped()) co_return Unexpected(std::move(results.error()));
  co_return rows.take();
}

template <>
Task<Result<SqlQueryResult, DatabaseError>> PostgresArm::query(Connection connection, std::string sql) {
  SqlQueryResult out;
  OverLimitCancel over_limit;
  FirstSetRows rows(&over_limit);
  auto results = co_await run_simple_query(connection.session, std::move(sql), &rows, &out.duration, &over_limit);
  if (!results && rows.dropped()) co_return Unexpected(rows.take().error());
  if (!results) co_return Unexpected(std::move(results.error()));
  std::uint64_t affected = 0;
  for (const auto& entry : *results)
    if (auto* command = std::get_if<pgsq::PgCommand>(&entry)) affected += command->rows;
  out.rows_affected = affected;
  if (auto* set = first_result_set(*results)) {
    auto decoded = rows.take();
    if (!decoded) co_return Unexpected(std::move(decoded.error()));
    out.rows = std::move(*decoded);
    for (auto& named : pgsq::pg_type_name(std::move(set->columns)))
      out.columns.push_back({std::move(named.name), std::move(named.datatype)});
  }
  co_return out;
}

template <>
Task<Result<void, DatabaseError>> PostgresArm::execute(Connection connection, std::string sql) {
  DroppedRows rows;
  auto results = co_await run_simple_query(connection.session, std::move(sql), &rows, nullptr);
  if (!results) co_return Unexpected(std::move(results.error()));
  co_return Result<void, DatabaseError>();
}

template <>
Task<Result<void, DatabaseError>> PostgresArm::transaction(Connection connection, std::vector<std::string> statements) {
  // Sent inside the user's open transaction, the statements would become part of it: shown as
  // done, then undone by the user's ROLLBACK (or by the window's close).
  DroppedRows rows;
  bool refused = false;
  auto results =
      co_await run_simple_query(connection.session, join_transaction_statements(statements), &rows, nullptr, nullptr, &refused);
  if (refused) co_return Unexpected(DatabaseError::transaction_open());
  if (!results) co_return Unexpected(std::move(results.error()));
  co_return Result<void, DatabaseError>();
}

std::optional<bool> in_user_transaction(const PostgresConnection& connection) {
  const char status = connection.session->transaction_status.load();
  return status == 'T' || status == 'E';
}

template <>
Task<Result<void, DatabaseError>> PostgresArm::batch_insert(Connection connection,
                                                            batch_insert::BatchInsertStatements statements) {
  // The lock is held only for the copy, so the window's session stays free meanwhile.
  PgClientSettings settings;
  {
    auto guard = co_await connection.session->lock.lock();
    if (connection.settings)
      settings = *connection.settings;
    else
      settings.client = connection.session->client.config;
  }
  settings = with_tunnel(std::move(settings));

  auto executor = co_await boost::asio::this_coro::executor;
  auto batch = co_await pgsq::pg_connect(executor, std::move(settings.client));
  if (!batch) co_return Unexpected(DatabaseError::postgres(std::move(batch.error())));
  // Each statement is its own Query, so its own implicit transaction: a failure keeps the rows
  // of the statements before it. No type naming and no re-open on this session.
  while (auto statement = statements.next_insert_batch()) {
    auto done = co_await pgsq::pg_read_results(*batch, std::move(*statement));
    if (!done) co_return Unexpected(DatabaseError::postgres(std::move(done.error())));
  }
  co_return Result<void, DatabaseError>();
}

}  // namespace tessalune::database

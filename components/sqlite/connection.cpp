/*
 * Opens SQLite and SQLCipher connections through a loaded driver library and runs statements on
 * them over its C functions. `sqlite_open` loads the library and has `sqlite_connect` make the
 * handle on the blocking pool; library, handle and lock then live together in one `State` that
 * copies of the connection share. Execute, query and transaction go through `locked`, which lets
 * one run at a time and retires the connection after an exception; the `_unlocked` helpers expect
 * that lock to be held already. Interrupting and asking about an open transaction take no lock, so
 * they do not wait for a running operation.
 */
#include "sqlite/connection.hpp"

#include <atomic>
#include <exception>
#include <mutex>

#include "core/blocking.hpp"
#include "core/clock.hpp"
#include "core/c_text.hpp"
#include "sqlite/driver_abi.h"
#include "dylib/driver_query.hpp"
#include "results/limit.hpp"

namespace tessalune::sqlite {

// Owns the driver handle and closes it when the last copy of the connection goes. It cannot be
// copied itself, since two owners would close the same handle twice.
struct DriverConnection::State {
  dylib::DriverLibrary library;  // declared first: released after the handle is closed
  void* handle = nullptr;
  std::mutex lock;
  // Read and written only under `lock`, and never reset: once it is set, `locked` refuses whatever
  // follows on this connection.
  bool broken = false;            // an operation failed unexpectedly while holding the lock
  // Atomic because `sqlite_driver_interrupt` reads it without the lock, which the operation to be
  // stopped is holding.
  std::atomic<bool> busy{false};  // an operation runs under the lock

  State(dylib::DriverLibrary lib, void* h) : library(std::move(lib)), handle(h) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    std::lock_guard hold(lock);
    if (broken) return;  // the handle's state is unknown; leave it to the process's end
    if (auto close = dylib::lookup_function<TsCloseFn>(library, "ts_close")) (*close)(handle);
  }
};

namespace {

SqliteError driver_error(const dylib::DriverError& error) { return SqliteError(SqliteErrorKind::Driver, {error.display()}); }
SqliteError mutex_error() { return SqliteError(SqliteErrorKind::MutexPoisoned); }

// For functions a driver must have: a missing one becomes a `Driver` error. Optional ones are
// looked up with `dylib::lookup_function` directly, where a failure just means the driver lacks
// them.
template <class Fn>
[[nodiscard]] Result<Fn, SqliteError> find(const dylib::DriverLibrary& library, std::string_view name) {
  auto fn = dylib::lookup_function<Fn>(library, name);
  if (!fn) return Unexpected(driver_error(fn.error()));
  return *fn;
}

// Runs `body` under the connection's lock. A broken lock refuses; an exception breaks it.
template <class Body>
auto locked(DriverConnection::State& state, Body body) -> decltype(body()) {
  // The mutex is not recursive, so `body` must not call anything that goes through `locked` on the
  // same connection; it uses the `_unlocked` helpers instead.
  std::lock_guard hold(state.lock);
  if (state.broken) return Unexpected(mutex_error());
  // Clears the mark on every way out, exceptions included. Being declared after `hold`, it is
  // destroyed first, so the mark is cleared before the lock is released and cannot wipe out the
  // mark of the next operation.
  struct Busy {
    std::atomic<bool>& flag;
    explicit Busy(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } const busy(state.busy);
  try {
    return body();
  } catch (...) {
    // Only an exception leads here. An error that `body` returns as a result, such as a rejected
    // statement, leaves the connection usable. The lock is still held at this point, so the next
    // operation sees the flag.
    state.broken = true;
    return Unexpected(mutex_error());
  }
}

Result<void, SqliteError> execute_unlocked(DriverConnection::State& s, std::string_view sql) {
  auto execute = find<TsSqliteExecuteFn>(s.library, "ts_execute");
  if (!execute) return Unexpected(std::move(execute.error()));
  // Pointer and length borrowed from `sql`, with no terminator added; the text need only last
  // until the call returns.
  const TsDriverStr text{sql.data(), sql.size()};
  TsDriverStr error{};
  (*execute)(s.handle, &text, &error);
  return sqlite_driver_check_error(s.library, error);
}

// Value kinds of the SQLite family, each to its cell at the open row's end.
void append_cell(results::Rows& rows, const TsDriverValue& v) {
  switch (v.kind) {
    case TS_SQLITE_INTEGER: return rows.add_number(std::int64_t{v.payload.i64});
    case TS_SQLITE_REAL: return rows.add_number(double{v.payload.f64});
    case TS_SQLITE_BLOB: return rows.add_bytes(v.payload.data, v.len);
    // For an empty text the driver's pointer is not used at all, so it does not matter what it
    // holds.
    case TS_SQLITE_TEXT: return rows.add_text(std::string_view(v.len ? v.payload.data : "", v.len));
    default: return rows.add_null();  // the drivers send no other kind
  }
}

// The program's side of a driver that hands each row over as the engine steps it: the cells go
// straight into the result's rows, and stepping stops once the rows outgrow the answer memory
// limit. Nothing may leave a call into the driver as an exception: a failure is kept and stops
// the rows, and is raised again once the driver has returned.
struct RowSink {
  results::SqlQueryResult result;
  // The number of cells each row is opened with, as given to `begin`.
  std::uint64_t width = 0;
  std::exception_ptr failure;

  // `context` is the address of the sink on the stack of `query_into_unlocked`, so the callbacks
  // are valid only while that call into the driver runs.
  static RowSink& of(void* context) { return *static_cast<RowSink*>(context); }
  // Starts the result afresh: if it is called again during one query, the columns and rows
  // gathered before are thrown away. A failure already kept stays.
  static void begin(void* context, std::uint64_t columns) {
    auto& sink = of(context);
    try {
      sink.result.columns.clear();
      sink.result.columns.reserve(columns);
      sink.result.rows = results::Rows();
      sink.width = columns;
    } catch (...) {
      sink.failure = std::current_exception();
    }
  }
  static void column(void* context, const TsDriverColumn* column) {
    auto& sink = of(context);
    try {
      sink.result.columns.push_back({std::string(column->name.len ? column->name.data : "", column->name.len),
                                     std::string(column->type.len ? column->type.data : "", column->type.len)});
    } catch (...) {
      sink.failure = std::current_exception();
    }
  }
  // Returns 1 to take the row and 0 to refuse it. Cells have no such answer, so when those of row
  // 5 outgrow the limit, it is the call for row 6 that returns 0.
  static int row(void* context) {
    auto& sink = of(context);
    if (sink.failure || sink.result.rows.dropped()) return 0;
    try {
      sink.result.rows.open_row(sink.width);
      return 1;
    } catch (...) {
      sink.failure = std::current_exception();
      return 0;
    }
  }
  static void cell(void* context, const TsDriverValue* value) {
    auto& sink = of(context);
    // After a failure the remaining cells of the row are ignored, because the row may be
    // incomplete and the first failure is the one to keep.
    if (sink.failure) return;
    try {
      append_cell(sink.result.rows, *value);
    } catch (...) {
      sink.failure = std::current_exception();
    }
  }
};

// A query through a driver's ts_query_into.
Result<results::SqlQueryResult, SqliteError> query_into_unlocked(DriverConnection::State& s, TsSqliteQueryIntoFn into,
                                                                 std::string_view sql) {
  // Started with the lock already held, so the duration leaves out the time spent waiting for
  // other operations.
  const core::Stopwatch clock;
  RowSink sink;
  const TsRowSink calls{&sink, &RowSink::begin, &RowSink::column, &RowSink::row, &RowSink::cell};
  const TsDriverStr text{sql.data(), sql.size()};
  TsDriverStr error{};
  std::uint64_t rows_affected = 0;
  std::uint8_t stopped = 0;
  into(s.handle, &text, &calls, &rows_affected, &stopped, &error);
  // The program's own exception goes ahead of anything the driver reports. The driver's message is
  // still taken, its result ignored, and the rethrow ends in `locked`, which marks the connection
  // broken and returns the mutex error.
  if (sink.failure) {
    if (error.data) (void)sqlite_driver_check_error(s.library, error);
    std::rethrow_exception(sink.failure);
  }
  // Checked before the size, so a driver error that arrives together with a stop is reported as
  // the error.
  if (auto checked = sqlite_driver_check_error(s.library, error); !checked) return Unexpected(std::move(checked.error()));
  // Both signs are needed: if the last row's own cells outgrow the limit, no further `row` call is
  // there to refuse, and only `dropped()` shows that the rows are incomplete.
  if (stopped || sink.result.rows.dropped()) {
    const auto* failure = sink.result.rows.failure();
    return Unexpected(SqliteError(SqliteErrorKind::AnswerTooLarge,
                                  {failure ? *failure : results::answer_too_large(results::answer_memory_limit())}));
  }
  sink.result.rows_affected = rows_affected;
  sink.result.duration = clock.elapsed_ms();
  // A member is not moved implicitly on return, so the move keeps the rows from being copied.
  return std::move(sink.result);
}

// A query of the SQLite family: its lock and busy mark stand around the whole operation
// (`locked`), so the driver's call needs nothing more; the program times the query.
struct SqliteQuery {
  using Meta = TsSqliteQueryMeta;
  using Error = SqliteError;
  static constexpr bool releases_rows = true;
  // The qualifier matters here and in `append_cell` below: without it the name would find the
  // member itself, and the call would recurse.
  static Error driver_error(const dylib::DriverError& error) { return sqlite::driver_error(error); }
  static Result<void, Error> check(const dylib::DriverLibrary& library, TsDriverStr& error) {
    return sqlite_driver_check_error(library, error);
  }
  static Error too_large(std::string text) { return SqliteError(SqliteErrorKind::AnswerTooLarge, {std::move(text)}); }
  static void append_cell(results::Rows& rows, const TsDriverValue& value) { sqlite::append_cell(rows, value); }
  static dylib::NothingHeld hold() { return {}; }
  static dylib::NothingHeld mark() { return {}; }
};

// A driver without `ts_query_into` is no error; its queries take the shared `driver_query` path,
// with `SqliteQuery` supplying the SQLite side.
Result<results::SqlQueryResult, SqliteError> query_unlocked(DriverConnection::State& s, std::string_view sql) {
  if (auto into = dylib::lookup_function<TsSqliteQueryIntoFn>(s.library, "ts_query_into"))
    return query_into_unlocked(s, *into, sql);
  SqliteQuery family;
  return dylib::driver_query(s.library, s.handle, sql, family);
}

}  // namespace

Result<bool, SqliteError> sqlite_driver_interrupt(const DriverConnection& connection) {
  auto& s = connection.state();
  // Looked up before the busy check, so a driver that lacks the function gives an error even when
  // the connection is idle.
  auto interrupt = find<TsInterruptFn>(s.library, "ts_interrupt");
  if (!interrupt) return Unexpected(std::move(interrupt.error()));
  // A snapshot: the operation may finish just after this, so true means the driver was asked to
  // interrupt, not that something was cut short.
  if (!s.busy) return false;
  // The handle stays open: it closes only with the last copy, and the caller holds one.
  (*interrupt)(s.handle);
  return true;
}

// Has three outcomes: a message that cannot be fetched is a `Driver` error, no message is success,
// and a message becomes a `Message` error carrying its text.
Result<void, SqliteError> sqlite_driver_check_error(const dylib::DriverLibrary& library, TsDriverStr& error) {
  auto message = dylib::take_driver_message(library, error);
  if (!message) return Unexpected(driver_error(message.error()));
  if (!*message) return {};
  return Unexpected(SqliteError(SqliteErrorKind::Message, {std::move(**message)}));
}

Result<DriverConnection, SqliteError> sqlite_connect(dylib::DriverLibrary library, const std::string& path, bool read_only,
                                                     const std::optional<std::string>& key,
                                                     const std::optional<std::string>& initial) {
  // Must be looked up before `library` is moved into the `State` below.
  auto connect = find<TsSqliteConnectFn>(library, "ts_connect");
  if (!connect) return Unexpected(std::move(connect.error()));
  TsSqlCipherConnectArgs args{};
  args.path = {path.data(), path.size()};
  args.read_only = read_only ? 1 : 0;
  // No key leaves the pointer null, while an empty key gives a non-null pointer with length 0, so
  // a driver can tell the two apart.
  if (key) args.key = {key->data(), key->size()};
  TsDriverStr error{};
  void* handle = (*connect)(&args, &error);
  // On an error no `State` is built, so `ts_close` is not called for a connect that failed.
  if (auto checked = sqlite_driver_check_error(library, error); !checked) return Unexpected(std::move(checked.error()));
  DriverConnection connection(std::make_shared<DriverConnection::State>(std::move(library), handle));
  if (initial) {
    // On failure the connection goes with this scope: closed under its lock, library released.
    if (auto done = sqlite_driver_execute(connection, *initial); !done) return Unexpected(std::move(done.error()));
  }
  return connection;
}

Task<Result<DriverConnection, SqliteError>> sqlite_open(std::string path, bool read_only, std::optional<std::string> key,
                                                        std::optional<std::string> initial, dylib::DriverSource source) {
  // SQLite takes the path as a C string, which ends at the first NUL: "a.db", a NUL and "x" would
  // open "a.db". Such a path is refused before a driver is loaded.
  if (auto refused = core::nul_refusal("the path", path))
    co_return Unexpected(SqliteError(SqliteErrorKind::Message, {std::move(*refused)}));
  // The presence of a key decides, not its content, so an empty key still selects SQLCipher.
  const std::string_view name = key ? sqlcipher_driver_name : sqlite_driver_name;
  auto library = co_await dylib::load_known_driver(std::string(name), std::move(source));
  if (!library) co_return Unexpected(driver_error(library.error()));
  // Built before the co_await: g++ 12 mishandles lambdas made inside one.
  auto job = [lib = std::move(*library), path, read_only, key, initial]() mutable {
    // Moves the library out of the capture, which is why the lambda is mutable and can run only
    // once.
    return sqlite_connect(std::move(lib), path, read_only, key, initial);
  };
  auto connected = co_await core::run_blocking(std::move(job));
  if (!connected) co_return Unexpected(SqliteError(SqliteErrorKind::Message, {connected.error().display()}));
  co_return std::move(*connected);
}

void sqlite_driver_read_schema(const DriverConnection& connection) {
  auto& s = connection.state();
  // Only tries the lock: if another operation holds it, the read is skipped and not waited for.
  // The busy mark stays unset, so an interrupt does not act on this read.
  std::unique_lock hold(s.lock, std::try_to_lock);
  if (!hold.owns_lock() || s.broken) return;
  try {
    // Preparing any statement that names a table loads the schema; this one reads no row.
    (void)execute_unlocked(s, "SELECT 1 FROM sqlite_master LIMIT 0;");
  } catch (...) {
    s.broken = true;
  }
}

Result<void, SqliteError> sqlite_driver_execute(const DriverConnection& connection, std::string_view sql) {
  auto& s = connection.state();
  return locked(s, [&] { return execute_unlocked(s, sql); });
}

Result<results::SqlQueryResult, SqliteError> sqlite_driver_query(const DriverConnection& connection, std::string_view sql) {
  auto& s = connection.state();
  return locked(s, [&] { return query_unlocked(s, sql); });
}

Result<results::Rows, SqliteError> sqlite_driver_rows(const DriverConnection& connection, std::string_view sql) {
  auto result = sqlite_driver_query(connection, sql);
  if (!result) return Unexpected(std::move(result.error()));
  return std::move(result->rows);
}

// None means the driver cannot tell, which callers must keep apart from false.
std::optional<bool> sqlite_driver_in_transaction(const DriverConnection& connection) {
  auto& s = connection.state();
  auto in_transaction = dylib::lookup_function<TsInTransactionFn>(s.library, "ts_in_transaction");
  if (!in_transaction) return std::nullopt;
  return (**in_transaction)(s.handle) != 0;
}

Result<void, SqliteError> sqlite_driver_transaction(const DriverConnection& connection,
                                                    const std::vector<std::string>& statements, bool* refused_open) {
  auto& s = connection.state();
  return locked(s, [&]() -> Result<void, SqliteError> {
    // With `refused_open` given, an already open transaction is reported through the flag and the
    // return value is success with nothing run. The flag is only ever set to true, so the caller
    // must start it at false and check it. A driver without `ts_in_transaction` goes on as if none
    // were open. The check shares the lock with the run, so no other locked operation can open a
    // transaction in between.
    if (refused_open) {
      auto in_transaction = dylib::lookup_function<TsInTransactionFn>(s.library, "ts_in_transaction");
      if (in_transaction && (**in_transaction)(s.handle) != 0) {
        *refused_open = true;
        return {};
      }
    }
    // The entries point into `statements` without copying, which holds because the caller's list
    // outlives the driver call.
    std::vector<TsDriverStr> list;
    list.reserve(statements.size());
    for (const auto& statement : statements) list.push_back({statement.data(), statement.size()});
    auto transaction = find<TsTransactionFn>(s.library, "ts_transaction");
    if (!transaction) return Unexpected(std::move(transaction.error()));
    TsDriverStr error{};
    (*transaction)(s.handle, list.data(), list.size(), &error);
    return sqlite_driver_check_error(s.library, error);
  });
}

}  // namespace tessalune::sqlite

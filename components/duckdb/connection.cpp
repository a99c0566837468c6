#include "duckdb/connection.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/blocking.hpp"
#include "core/c_text.hpp"
#include "duckdb/driver_abi.h"
#include "dylib/driver_query.hpp"

namespace tessalune::duckdb {

struct DuckDbConnection::State {
  dylib::DriverLibrary library;  // declared first: released after the handle is closed
  void* handle = nullptr;
  // One engine connection runs one statement at a time: a second call on it while the first is
  // under way fails in the engine ("unsuccessful or closed pending query result"), and a table
  // view asks for its columns, keys, count and page at once. Every call takes this lock; the
  // interrupt does not, so Stop reaches the call that holds it.
  std::mutex lock;
  std::atomic<int> running{0};  // calls under way on the handle

  State(dylib::DriverLibrary lib, void* h) : library(std::move(lib)), handle(h) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (auto close = dylib::lookup_function<TsDuckDbCloseFn>(library, "ts_close")) (*close)(handle);
  }
};

const dylib::DriverLibrary& DuckDbConnection::library() const noexcept { return state_->library; }

namespace {

// Counts a call on the handle for as long as it lives.
struct Running {
  std::atomic<int>& count;
  explicit Running(DuckDbConnection::State& s) : count(s.running) { ++count; }
  ~Running() { --count; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

DuckDbError driver_error(const dylib::DriverError& error) { return DuckDbError(DuckDbErrorKind::Driver, {error.display()}); }

template <class Fn>
[[nodiscard]] Result<Fn, DuckDbError> find(const dylib::DriverLibrary& library, std::string_view name) {
  auto fn = dylib::lookup_function<Fn>(library, name);
  if (!fn) return Unexpected(driver_error(fn.error()));
  return *fn;
}

// Value kinds of the DuckDB driver, each to its cell at the open row's end.
void append_cell(results::Rows& rows, const TsDriverValue& v) {
  switch (v.kind) {
    case TS_DUCKDB_BOOL: return rows.add_bool(v.payload.u8 != 0);
    case TS_DUCKDB_I8: return rows.add_number(std::int8_t{v.payload.i8});
    case TS_DUCKDB_I16: return rows.add_number(std::int16_t{v.payload.i16});
    case TS_DUCKDB_I32: return rows.add_number(std::int32_t{v.payload.i32});
    case TS_DUCKDB_I64: return rows.add_number(std::int64_t{v.payload.i64});
    case TS_DUCKDB_U8: return rows.add_number(std::uint8_t{v.payload.u8});
    case TS_DUCKDB_U16: return rows.add_number(std::uint16_t{v.payload.u16});
    case TS_DUCKDB_U32: return rows.add_number(std::uint32_t{v.payload.u32});
    case TS_DUCKDB_U64: return rows.add_number(std::uint64_t{v.payload.u64});
    case TS_DUCKDB_F32: return rows.add_number(float{v.payload.f32});
    case TS_DUCKDB_F64: return rows.add_number(double{v.payload.f64});
    case TS_DUCKDB_TEXT: return rows.add_text(std::string_view(v.len ? v.payload.data : "", v.len));
    case TS_DUCKDB_BLOB: return rows.add_bytes(v.payload.data, v.len);
    default: return rows.add_null();  // the driver sends no other kind
  }
}

// A query of the DuckDB driver: the connection's lock is taken once the exports are found and
// held until the rows are read (the query's chunks belong to the engine's connection), and the
// running mark stands for the driver's call alone; the driver times the query.
struct DuckDbQuery {
  using Meta = TsDuckDbQueryMeta;
  using Error = DuckDbError;
  static constexpr bool releases_rows = false;
  DuckDbConnection::State& s;
  static Error driver_error(const dylib::DriverError& error) { return duckdb::driver_error(error); }
  static Result<void, Error> check(const dylib::DriverLibrary& library, TsDriverStr& error) {
    return duckdb_driver_check_error(library, error);
  }
  static Error too_large(std::string text) { return DuckDbError(DuckDbErrorKind::AnswerTooLarge, {std::move(text)}); }
  static void append_cell(results::Rows& rows, const TsDriverValue& value) { duckdb::append_cell(rows, value); }
  [[nodiscard]] std::lock_guard<std::mutex> hold() const { return std::lock_guard(s.lock); }
  [[nodiscard]] Running mark() const { return Running(s); }
};

}  // namespace

Result<void, DuckDbError> duckdb_driver_check_error(const dylib::DriverLibrary& library, TsDriverStr& error) {
  auto message = dylib::take_driver_message(library, error);
  if (!message) return Unexpected(driver_error(message.error()));
  if (!*message) return {};
  return Unexpected(DuckDbError(DuckDbErrorKind::Message, {std::move(**message)}));
}

Result<DuckDbConnection, DuckDbError> duckdb_connect(dylib::DriverLibrary library, const std::string& path, bool read_only,
                                                     const std::optional<std::string>& initial) {
  auto connect = find<TsDuckDbConnectFn>(library, "ts_connect");
  if (!connect) return Unexpected(std::move(connect.error()));
  const TsDriverStr text{path.data(), path.size()};
  TsDriverStr error{};
  void* handle = (*connect)(&text, read_only ? 1 : 0, &error);
  if (auto checked = duckdb_driver_check_error(library, error); !checked) return Unexpected(std::move(checked.error()));
  DuckDbConnection connection(std::make_shared<DuckDbConnection::State>(std::move(library), handle));
  if (initial) {
    // On failure the connection goes with this scope: closed, library released.
    if (auto done = duckdb_driver_execute(connection, *initial); !done) return Unexpected(std::move(done.error()));
  }
  return connection;
}

Task<Result<DuckDbConnection, DuckDbError>> duckdb_open(std::string path, bool read_only, std::optional<std::string> initial,
                                                        dylib::DriverSource source) {
  if (auto refused = core::nul_refusal("the path", path))
    co_return Unexpected(DuckDbError(DuckDbErrorKind::Message, {std::move(*refused)}));
  auto library = co_await dylib::load_known_driver(std::string(duckdb_driver_name), std::move(source));
  if (!library) co_return Unexpected(driver_error(library.error()));
  // Built before the co_await: g++ 12 mishandles lambdas made inside one.
  auto job = [lib = std::move(*library), path, read_only, initial]() mutable {
    return duckdb_connect(std::move(lib), path, read_only, initial);
  };
  auto connected = co_await core::run_blocking(std::move(job));
  if (!connected) co_return Unexpected(DuckDbError(DuckDbErrorKind::Message, {connected.error().display()}));
  co_return std::move(*connected);
}

Result<void, DuckDbError> duckdb_driver_execute(const DuckDbConnection& connection, std::string_view sql) {
  auto& s = connection.state();
  auto execute = find<TsDuckDbExecuteFn>(s.library, "ts_execute");
  if (!execute) return Unexpected(std::move(execute.error()));
  const TsDriverStr text{sql.data(), sql.size()};
  TsDriverStr error{};
  const std::lock_guard hold(s.lock);
  const Running mark(s);
  (*execute)(s.handle, &text, &error);
  return duckdb_driver_check_error(s.library, error);
}

Result<results::SqlQueryResult, DuckDbError> duckdb_driver_query(const DuckDbConnection& connection, std::string_view sql) {
  auto& s = connection.state();
  DuckDbQuery family{s};
  return dylib::driver_query(s.library, s.handle, sql, family);
}

Result<bool, DuckDbError> duckdb_driver_interrupt(const DuckDbConnection& connection) {
  auto& s = connection.state();
  auto interrupt = find<TsDuckDbInterruptFn>(s.library, "ts_interrupt");
  if (!interrupt) return Unexpected(std::move(interrupt.error()));
  if (s.running == 0) return false;
  // The handle stays open: it closes only with the last copy, and the caller holds one.
  (*interrupt)(s.handle);
  return true;
}

Result<DuckDbConnection, DuckDbError> duckdb_driver_clone(const DuckDbConnection& connection) {
  auto& s = connection.state();
  dylib::DriverLibrary extra = s.library;  // the clone's own reference; dropped on failure
  auto clone = find<TsDuckDbCloneFn>(extra, "ts_clone");
  if (!clone) return Unexpected(std::move(clone.error()));
  TsDriverStr error{};
  void* handle = (*clone)(s.handle, &error);
  if (auto checked = duckdb_driver_check_error(extra, error); !checked) return Unexpected(std::move(checked.error()));
  return DuckDbConnection(std::make_shared<DuckDbConnection::State>(std::move(extra), handle));
}

}  // namespace tessalune::duckdb

#pragma once
// An open SQLite or SQLCipher database, reached through its driver library's `ts_` exports
// (sqlite/driver_abi.h).
//
// A `DriverConnection` is a shared handle: copies refer to one open connection, which is
// closed (`ts_close`, then the library reference released) when the last copy goes. One
// lock serialises every operation on it. An operation that fails unexpectedly while holding
// the lock (an exception) breaks the lock: every later operation then fails with "Mutex
// error", and closing skips `ts_close`.
//
// Every operation but `sqlite_open` blocks while the driver works: call them on the blocking
// pool (core/blocking.hpp), never on an I/O thread.
//
// Ownership across the interface: texts passed in are borrowed for the call; driver messages
// are copied (invalid UTF-8 replaced) and released once with `ts_free_error`; query texts are
// copied before `ts_free_query`, which follows every successful `ts_query` exactly once.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "sqlite/error.hpp"
#include "results/records.hpp"
#include "dylib/library.hpp"

struct TsDriverStr;

namespace tessalune::sqlite {

class DriverConnection {
 public:
  struct State;
  explicit DriverConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}
  [[nodiscard]] State& state() const noexcept { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// The driver's error out-parameter as a result: success (null data), the driver's message
// (released with `ts_free_error`), or a Driver error when `ts_free_error` cannot be found.
[[nodiscard]] Result<void, SqliteError> sqlite_driver_check_error(const dylib::DriverLibrary& library, TsDriverStr& error);

// Connects through an already loaded driver: `key` present selects the SQLCipher connect
// record. A present `initial` statement (even an empty one) runs right after; its failure
// closes the connection. Blocking.
[[nodiscard]] Result<DriverConnection, SqliteError> sqlite_connect(dylib::DriverLibrary library, const std::string& path,
                                                                   bool read_only, const std::optional<std::string>& key,
                                                                   const std::optional<std::string>& initial);

// Loads the `sqlite` driver (or `sqlcipher` when a key is given) and connects on the blocking
// pool.
[[nodiscard]] Task<Result<DriverConnection, SqliteError>> sqlite_open(std::string path, bool read_only,
                                                                      std::optional<std::string> key,
                                                                      std::optional<std::string> initial,
                                                                      dylib::DriverSource source);

// Reads the file's schema into the connection, as its first statement would, unless a statement
// already holds the connection (that one reads it). Failures are left for the next statement to
// meet and report. Blocking.
void sqlite_driver_read_schema(const DriverConnection& connection);

// Runs SQL text (one or more statements) for its effect. Blocking.
[[nodiscard]] Result<void, SqliteError> sqlite_driver_execute(const DriverConnection& connection, std::string_view sql);

// Runs SQL text and returns its result; the duration is measured around the driver calls,
// after the lock was taken. Blocking.
[[nodiscard]] Result<results::SqlQueryResult, SqliteError> sqlite_driver_query(const DriverConnection& connection,
                                                                               std::string_view sql);

// `sqlite_driver_query` without the columns and the duration. Blocking.
[[nodiscard]] Result<results::Rows, SqliteError> sqlite_driver_rows(const DriverConnection& connection, std::string_view sql);

// Runs the statements in order as one transaction inside the driver. Blocking. With
// `refused_open`, nothing runs while the connection is inside a transaction its user began
// (ts_in_transaction; a driver without it is taken as outside one) and it is set instead.
[[nodiscard]] Result<void, SqliteError> sqlite_driver_transaction(const DriverConnection& connection,
                                                                  const std::vector<std::string>& statements,
                                                                  bool* refused_open = nullptr);

// Whether the connection is inside a transaction its statements began; none when the driver
// cannot tell (no ts_in_transaction). Reads a flag without the lock: does not block.
[[nodiscard]] std::optional<bool> sqlite_driver_in_transaction(const DriverConnection& connection);

// Stops the statement running on `connection`, from any thread and without its lock
// (sqlite3_interrupt): the running call then fails with "interrupted". Answers whether an
// operation was running; fails when the driver has no `ts_interrupt`. Does not block.
[[nodiscard]] Result<bool, SqliteError> sqlite_driver_interrupt(const DriverConnection& connection);

// The library and version of each SQLite-family driver.
inline constexpr std::string_view sqlite_driver_name = "sqlite";
inline constexpr std::string_view sqlcipher_driver_name = "sqlcipher";

}  // namespace tessalune::sqlite

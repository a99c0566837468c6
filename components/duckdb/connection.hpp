#pragma once
// An open DuckDB database, reached through the driver library's `ts_` exports
// (duckdb/driver_abi.h).
//
// A `DuckDbConnection` is a shared handle: copies refer to one driver connection, closed
// (`ts_close`, then the library reference released) when the last copy goes. Its lock runs the
// calls on it one at a time, whichever threads they come from (the engine's connection takes one
// statement at a time); work that must run beside the window's connection uses a clone, which
// has its own driver handle on the same database and its own library reference.
//
// Every operation but `duckdb_open` blocks while the driver works: call them on the blocking
// pool (core/blocking.hpp), never on an I/O thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/task.hpp"
#include "duckdb/error.hpp"
#include "results/records.hpp"
#include "dylib/library.hpp"

struct TsDriverStr;

namespace tessalune::duckdb {

class DuckDbConnection {
 public:
  struct State;
  explicit DuckDbConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}
  [[nodiscard]] State& state() const noexcept { return *state_; }
  // The driver library this connection keeps loaded.
  [[nodiscard]] const dylib::DriverLibrary& library() const noexcept;

 private:
  std::shared_ptr<State> state_;
};

// The driver's error out-parameter as a result: success (null data), the driver's message
// (released with `ts_free_error`), or a Driver error when `ts_free_error` cannot be found.
[[nodiscard]] Result<void, DuckDbError> duckdb_driver_check_error(const dylib::DriverLibrary& library, TsDriverStr& error);

// Connects through an already loaded driver; a present `initial` statement (even an empty
// one) runs right after, and its failure closes the connection. Blocking.
[[nodiscard]] Result<DuckDbConnection, DuckDbError> duckdb_connect(dylib::DriverLibrary library, const std::string& path,
                                                                   bool read_only, const std::optional<std::string>& initial);

// Loads the `duckdb` driver and connects on the blocking pool.
[[nodiscard]] Task<Result<DuckDbConnection, DuckDbError>> duckdb_open(std::string path, bool read_only,
                                                                      std::optional<std::string> initial,
                                                                      dylib::DriverSource source);

// Runs SQL text for its effect. Blocking.
[[nodiscard]] Result<void, DuckDbError> duckdb_driver_execute(const DuckDbConnection& connection, std::string_view sql);

// Runs SQL text and returns its result; the duration is the driver's own. Blocking.
[[nodiscard]] Result<results::SqlQueryResult, DuckDbError> duckdb_driver_query(const DuckDbConnection& connection,
                                                                               std::string_view sql);

// A new driver connection on the same database, with its own library reference. Blocking.
[[nodiscard]] Result<DuckDbConnection, DuckDbError> duckdb_driver_clone(const DuckDbConnection& connection);

// Stops the query running on `connection`, from any thread (the engine's interrupt): the running
// call then fails with the engine's interrupt error. Answers whether a call was running; fails
// when the driver has no `ts_interrupt`. Does not block.
[[nodiscard]] Result<bool, DuckDbError> duckdb_driver_interrupt(const DuckDbConnection& connection);

inline constexpr std::string_view duckdb_driver_name = "duckdb";

}  // namespace tessalune::duckdb

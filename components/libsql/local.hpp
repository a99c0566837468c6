#pragma once
// A local libSQL database: a file (or ":memory:") opened on the bundled SQLite engine, with one
// connection made at open time that every operation of the window shares, so session state
// (temporary tables, pragmas set by the initial statements) lasts as long as the handle.
//
// A LocalDatabase is a shared handle: copies refer to one connection, closed when the last copy
// goes. One mutex serialises the calls; a transaction holds it from BEGIN to COMMIT or ROLLBACK,
// so nothing of another operation runs inside it. Every call blocks on the engine: run them on
// the blocking pool, never on an I/O thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "libsql/values.hpp"

namespace tessalune::libsql {

// SQLite open flags: read-only, or read-write creating a missing file.
inline constexpr int open_read_only = 1;
inline constexpr int open_read_write_create = 6;

class LocalDatabase {
 public:
  struct State;
  explicit LocalDatabase(std::shared_ptr<State> state) : state_(std::move(state)) {}
  [[nodiscard]] State& state() const noexcept { return *state_; }

 private:
  std::shared_ptr<State> state_;
};

// Opens `path` unchanged (no expansion, no check) with `flags`.
[[nodiscard]] Result<LocalDatabase, LibSqlError> local_open(const std::string& path, int flags);

// Runs every statement of `sql` in order, without parameters; rows are stepped through and
// dropped. Answers the change count of the last one.
[[nodiscard]] Result<std::uint64_t, LibSqlError> local_execute(const LocalDatabase& db, std::string_view sql);

// Runs every statement of `sql` and keeps the first result set (the first statement that has
// columns, else the last statement's): columns with their declared types, rows, and the
// connection's change count read after the rows.
[[nodiscard]] Result<LibSqlRows, LibSqlError> local_query(const LocalDatabase& db, std::string_view sql);

// BEGIN DEFERRED, each statement in order, COMMIT; the first failure rolls back and is
// answered (or the rollback's own failure, when that fails too).
[[nodiscard]] Result<void, LibSqlError> local_transaction(const LocalDatabase& db, const std::vector<std::string>& statements);

}  // namespace tessalune::libsql

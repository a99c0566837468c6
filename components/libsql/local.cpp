/*
 * Runs SQL text on one SQLite connection behind a shared handle. local_open creates the State that
 * owns the connection; each operation locks its mutex and passes the text to run_statements, which
 * prepares and steps one statement at a time and reports to a callback. The lock has to last until
 * the error text and change count are read, because both belong to the connection and the next
 * statement replaces them.
 */
#include "libsql/local.hpp"

#include <mutex>

#include <sqlite3.h>

namespace tessalune::libsql {

// Sole owner of the connection. Copying is off because two owners would close the same handle
// twice.
struct LocalDatabase::State {
  explicit State(sqlite3* d) : db(d) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { sqlite3_close_v2(db); }
  std::mutex mutex;
  sqlite3* db;
};

namespace {

// Call it before anything else runs on the connection, which could replace the message.
LibSqlError engine_error(sqlite3* db) { return LibSqlError{sqlite3_errmsg(db)}; }

// Finalizes on every way out of the loop body, error returns included. Finalizing null does
// nothing, which covers text that compiled to no statement.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Chooses by the storage class of this very value; in SQLite a column's declared type does not
// bind its cells.
CellValue read_cell(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: return CellValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: return CellValue(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The text is fetched before its size, since fetching may convert the encoding and change
      // the byte count. The explicit size keeps embedded zero bytes.
      return CellValue(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // SQLite returns a null pointer for a zero-length blob, which becomes an empty vector here.
      return CellValue(CellBlob{bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>()});
    }
    default: return CellValue(CellNull{});
  }
}

// Runs every statement of `sql`; `keep` receives each one that has columns, until it says it
// has what it wants.
template <class Keep>
Result<void, LibSqlError> run_statements(sqlite3* db, std::string_view sql, Keep keep) {
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    Statement s;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &s.stmt, &tail) != SQLITE_OK) return Unexpected(engine_error(db));
    // The tail is where the next statement starts: after the first pass over "SELECT 1; SELECT 2"
    // it points at " SELECT 2".
    at = tail ? tail : end;
    if (!s.stmt) continue;  // white space or a comment
    // Asked once per statement before its first step, so columns are known even when no row
    // follows. The answer decides whether its rows are passed on.
    const bool wanted = keep(s.stmt, false);
    int rc = SQLITE_OK;
    // Unwanted rows are stepped through all the same, because a statement has finished its work
    // only at SQLITE_DONE.
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
      if (wanted) keep(s.stmt, true);
    // The first failure ends the run. Outside a transaction, the statements before it keep their
    // effects.
    if (rc != SQLITE_DONE) return Unexpected(engine_error(db));
  }
  return {};
}

}  // namespace

Result<LocalDatabase, LibSqlError> local_open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // The handle is null when SQLite could not allocate one. The message is read before the close
    // below frees it.
    LibSqlError error{db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    // A failed open can still leave a handle that must be closed; closing null does nothing.
    sqlite3_close_v2(db);
    return Unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return LocalDatabase(std::make_shared<LocalDatabase::State>(db));
}

Result<std::uint64_t, LibSqlError> local_execute(const LocalDatabase& database, std::string_view sql) {
  auto& state = database.state();
  std::lock_guard lock(state.mutex);
  auto ran = run_statements(state.db, sql, [](sqlite3_stmt*, bool) { return false; });
  if (!ran) return Unexpected(std::move(ran.error()));
  // SELECT or CREATE leaves this count alone, so an INSERT of three rows followed by a SELECT
  // still answers 3.
  return static_cast<std::uint64_t>(sqlite3_changes64(state.db));
}

Result<LibSqlRows, LibSqlError> local_query(const LocalDatabase& database, std::string_view sql) {
  auto& state = database.state();
  std::lock_guard lock(state.mutex);
  LibSqlRows out;
  bool kept = false;
  auto ran = run_statements(state.db, sql, [&](sqlite3_stmt* stmt, bool row) {
    const int count = sqlite3_column_count(stmt);
    if (!row) {
      // Once a result set is kept, later statements still run but their rows are dropped.
      if (kept || count == 0) return false;
      kept = true;
      out.columns.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        // Null for an expression such as 1 + 1, which comes from no table column.
        const char* declared = sqlite3_column_decltype(stmt, i);
        out.columns.push_back({name ? name : "", declared ? std::optional<std::string>(declared) : std::nullopt});
      }
      return true;
    }
    std::vector<CellValue> cells;
    cells.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) cells.push_back(read_cell(stmt, i));
    out.rows.push_back(std::move(cells));
    return true;
  });
  if (!ran) return Unexpected(std::move(ran.error()));
  out.changes = static_cast<std::uint64_t>(sqlite3_changes64(state.db));
  return out;
}

Result<void, LibSqlError> local_transaction(const LocalDatabase& database, const std::vector<std::string>& statements) {
  auto& state = database.state();
  // Locked once for the whole transaction. The mutex is not recursive, so calling local_execute
  // from in here would deadlock.
  std::lock_guard lock(state.mutex);
  auto plain = [&](std::string_view sql) { return run_statements(state.db, sql, [](sqlite3_stmt*, bool) { return false; }); };
  if (auto begun = plain("BEGIN DEFERRED"); !begun) return begun;
  for (const auto& statement : statements) {
    auto ran = plain(statement);
    if (ran) continue;
    // A statement may have ended the transaction itself; roll back only one still open.
    if (!sqlite3_get_autocommit(state.db))
      if (auto rolled = plain("ROLLBACK"); !rolled) return rolled;
    return ran;
  }
  auto committed = plain("COMMIT");
  // A COMMIT can fail and leave the transaction open, which would make the next BEGIN fail. The
  // caller gets the COMMIT error, not the outcome of this ROLLBACK.
  if (!committed && !sqlite3_get_autocommit(state.db)) (void)plain("ROLLBACK");
  return committed;
}

}  // namespace tessalune::libsql

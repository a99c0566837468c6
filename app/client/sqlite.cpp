/*
 * Carries SQL to the SQLite engine and turns its result codes into Result values. A Connection
 * owns the database handle and prepares statements on it; a Statement owns one engine statement,
 * borrows the handle for error texts, and must be stepped to a row before its columns are read.
 * Both execute and execute_batch step what they prepare until no row is left. A Transaction only
 * points at its Connection, which has to outlive it and must not be moved until the commit or
 * rollback.
 */
#include "app/client/sqlite.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <climits>
#include <mutex>
#include <utility>

namespace tessalune::client {

SqliteError SqliteError::failure(std::string_view engine_message) {
  return {fmt::format("SQLite failure: `{}`", engine_message)};
}
SqliteError SqliteError::connect(std::string_view engine_message) {
  return {fmt::format("Failed to connect to database: `{}`", engine_message)};
}
SqliteError SqliteError::no_rows() { return {"Query returned no rows"}; }
SqliteError SqliteError::null_value() { return {"Null value"}; }

namespace {

// The engine keeps one current message per connection and later calls may replace it, so this must
// run right after the failing call.
SqliteError last_error(sqlite3* db) { return SqliteError::failure(sqlite3_errmsg(db)); }

// Binds one value; texts and blobs are copied by the engine (SQLITE_TRANSIENT) so callers'
// views need only live for the call.
int bind_one(sqlite3_stmt* stmt, int index, const Param& param) {
  return std::visit(
      [&](const auto& value) -> int {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, value);
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          // An empty span may carry a null pointer, which the engine would store as NULL.
          static const std::uint8_t empty = 0;
          const void* data = value.empty() ? &empty : value.data();
          return sqlite3_bind_blob64(stmt, index, data, value.size(), SQLITE_TRANSIENT);
        }
      },
      param);
}

}  // namespace

// The source keeps a null statement, which sqlite3_finalize ignores, so the engine statement is
// finalised once, by its new owner.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test a self-assignment would finalise the statement and then go on holding the
  // dead pointer.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<bool, SqliteError> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Unexpected(last_error(db_));
}

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const noexcept {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

// Ask for the class before reading the value: a getter of another type may convert it, and the
// type reported after a conversion is undefined.
ValueClass Statement::column_class(int index) const noexcept {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ValueClass::Integer;
    case SQLITE_FLOAT: return ValueClass::Float;
    case SQLITE_TEXT: return ValueClass::Text;
    case SQLITE_BLOB: return ValueClass::Blob;
    default: return ValueClass::Null;
  }
}

std::int64_t Statement::column_int(int index) const noexcept { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const noexcept { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Must follow the text call, which may convert the value: the size wanted is that of the
  // converted bytes. Using it also keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  // NULL and a zero-length blob both arrive as a null pointer and become an empty vector;
  // column_class tells them apart.
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

Result<Connection, SqliteError> Connection::open(const std::string& path) {
  // Several command threads share the one connection; the engine must be in serialized mode
  // before the first connection of the process exists.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_SERIALIZED); });

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // Without memory for a handle db stays null, and the text comes from the code alone. The
    // message is copied because closing the handle frees the engine's own.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Unexpected(SqliteError::connect(message));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// With close_v2 a handle that still has unfinalised statements lives on until the last of them is
// finalised, so a Statement may be destroyed after its Connection.
Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Statement, SqliteError> Connection::prepare(std::string_view sql, std::span<const Param> params) {
  // The engine takes the length as an int. One byte above INT_MAX would turn negative in the cast,
  // and the engine would then read on to a terminating zero that a view need not have.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Unexpected(SqliteError::failure("statement too long"));
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return Unexpected(last_error(db_));
  }
  // Owned from here on, so the early returns below finalise it; their error text is built before
  // that happens.
  Statement statement(db_, stmt);
  if (stmt == nullptr) return statement;  // only white space or comments
  // The count is the highest parameter number: with ?1 and ?3 it is 3. Four values are refused,
  // while two are accepted and ?3 stays unbound, which the engine reads as NULL.
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt)) < params.size()) {
    return Unexpected(SqliteError::failure("column index out of range"));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (bind_one(stmt, static_cast<int>(i + 1), params[i]) != SQLITE_OK) return Unexpected(last_error(db_));
  }
  return statement;
}

Result<std::int64_t, SqliteError> Connection::execute(std::string_view sql, std::span<const Param> params) {
  auto statement = prepare(sql, params);
  if (!statement) return Unexpected(statement.error());
  // Blank text has nothing to step, and asking for the change count would give that of an earlier
  // statement.
  if (statement->stmt_ == nullptr) return 0;
  for (;;) {
    auto row = statement->step();
    if (!row) return Unexpected(row.error());
    if (!*row) break;
  }
  // Counts the latest completed INSERT, UPDATE or DELETE on the connection, so it has meaning only
  // after one of these; begin and commit drop it.
  return sqlite3_changes64(db_);
}

Result<void, SqliteError> Connection::execute_batch(std::string_view sql) {
  // Walk the script statement by statement so that no text is ever spliced with values.
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &stmt, &tail) != SQLITE_OK) {
      return Unexpected(last_error(db_));
    }
    Statement statement(db_, stmt);
    // The tail points just past the statement compiled. For "A; B; -- end" the third round
    // compiles nothing, moves the cursor to the end and leaves the loop.
    cursor = tail;
    if (stmt == nullptr) continue;
    for (;;) {
      auto row = statement.step();
      if (!row) return Unexpected(row.error());
      if (!*row) break;
    }
  }
  return {};
}

Result<void, SqliteError> Connection::begin() {
  auto done = execute("BEGIN DEFERRED");
  if (!done) return Unexpected(done.error());
  return {};
}

Result<void, SqliteError> Connection::commit() {
  auto done = execute("COMMIT");
  if (!done) return Unexpected(done.error());
  return {};
}

void Connection::rollback() noexcept {
  // After some failures the engine has already rolled back; then there is nothing to end.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<Transaction, SqliteError> Transaction::begin(Connection& connection) {
  auto begun = connection.begin();
  if (!begun) return Unexpected(begun.error());
  return Transaction(connection);
}

Transaction::~Transaction() {
  // Null after a successful commit or a move, so just one object ends the transaction.
  if (connection_) connection_->rollback();
}

Result<void, SqliteError> Transaction::commit() {
  auto done = connection_->commit();
  if (!done) return Unexpected(done.error());
  // Cleared only on success: after a failed COMMIT, such as on a busy file, the destructor still
  // rolls back. A second commit after a successful one is not allowed, as the pointer is gone.
  connection_ = nullptr;
  return {};
}

}  // namespace tessalune::client

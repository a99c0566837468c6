#pragma once
// A narrow layer over the bundled SQLite for the local store: one connection, statements
// prepared anew each time they run, positional parameters ?1, ?2, ... bound to values, never
// spliced into the statement text. Engine failures come back as the texts the store shows
// after "Local data database: ".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tessalune::client {

// An error of the local SQL engine, already in the form the store displays:
// "SQLite failure: `{message}`", "Failed to connect to database: `{message}`",
// "Query returned no rows" or "Null value".
struct SqliteError {
  std::string text;
  const std::string& display() const noexcept { return text; }

  static SqliteError failure(std::string_view engine_message);
  static SqliteError connect(std::string_view engine_message);
  static SqliteError no_rows();
  static SqliteError null_value();
};

// A value bound to one positional parameter. Views must outlive the statement's run.
using Param = std::variant<std::nullptr_t, std::int64_t, std::string_view, std::span<const std::uint8_t>>;

// Storage classes of a column value, as the engine reports them.
enum class ValueClass { Integer, Float, Text, Blob, Null };

class Connection;

// One prepared statement. Move-only; finalised on destruction.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Advances to the next row: true when a row is there, false when the statement is done.
  [[nodiscard]] Result<bool, SqliteError> step();

  int column_count() const noexcept;
  std::string_view column_name(int index) const noexcept;
  ValueClass column_class(int index) const noexcept;
  std::int64_t column_int(int index) const noexcept;
  double column_double(int index) const noexcept;
  // Text and bytes are copied out: the engine's buffers do not outlive the next step.
  std::string column_text(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// The one connection to data.db. Not thread-safe by itself: the Client serialises every use.
class Connection {
 public:
  // Opens (creating when missing) the database file read-write, in serialized threading mode.
  [[nodiscard]] static Result<Connection, SqliteError> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Prepares one statement and binds the parameters in order to ?1, ?2, ...
  [[nodiscard]] Result<Statement, SqliteError> prepare(std::string_view sql, std::span<const Param> params = {});
  // Prepares and runs one statement to its end; gives the number of rows it changed.
  [[nodiscard]] Result<std::int64_t, SqliteError> execute(std::string_view sql, std::span<const Param> params = {});
  // Runs a script of several statements without parameters, each in its own implicit
  // transaction; the first failure stops it and what ran before stays applied.
  [[nodiscard]] Result<void, SqliteError> execute_batch(std::string_view sql);

  // Deferred transactions: the file is locked at the first write. Rollback never fails loudly.
  [[nodiscard]] Result<void, SqliteError> begin();
  [[nodiscard]] Result<void, SqliteError> commit();
  void rollback() noexcept;

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_;
};

// Ends a transaction on scope exit unless it was committed: a transaction dropped without a
// commit is rolled back.
class Transaction {
 public:
  [[nodiscard]] static Result<Transaction, SqliteError> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  [[nodiscard]] Result<void, SqliteError> commit();

 private:
  explicit Transaction(Connection& connection) noexcept : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace tessalune::client

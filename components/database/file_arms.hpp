#pragma once
// The arms of the file engines: SQLite and SQLCipher (one family, the `sqlite` and `sqlcipher`
// drivers) and DuckDB, each over its driver component's connection, every driver call on the
// blocking pool and its failure carried into the layer's error (SQLCipher's in SQLite's).
//
// A SQLCipher configuration always loads the `sqlcipher` driver and passes its key, even an
// empty one; a SQLite configuration loads `sqlite` and passes none. A SQLite test first checks
// that the file reads as a database. A SQLite transaction is one driver call that runs the list
// as one transaction; DuckDB's is driven here, statement by statement: "BEGIN TRANSACTION;",
// the statements, then "COMMIT;", or one "ROLLBACK;" after the first failure. A batch insert
// draws each statement just before it runs, with no transaction around them, and stops at the
// first failure; DuckDB's runs on a clone of the window's connection, so the window's own
// connection stays free.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/blocking.hpp"
#include "database/arm.hpp"
#include "dylib/library.hpp"
#include "duckdb/connection.hpp"
#include "sqlite/connection.hpp"

namespace tessalune::database {

// `test` answers "SQLite version: ..." or "SQLite: ...\nSQLCipher: ...".
TESSALUNE_ENGINE_ARM(SqliteArm, ConnectionVariant::Sqlite, sqlite::DriverConnection);
// `test` answers "DuckDB version: ...".
TESSALUNE_ENGINE_ARM(DuckDbArm, ConnectionVariant::DuckDb, duckdb::DuckDbConnection);

// The arms' cancel (operations.hpp): the driver's interrupt stops the running statement, which
// fails with the engine's "interrupted" error; a close interrupts it the same way.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const sqlite::DriverConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const sqlite::DriverConnection& connection);
// Whether the connection is inside a transaction its user began (none: the driver cannot tell).
[[nodiscard]] std::optional<bool> in_user_transaction(const sqlite::DriverConnection& connection);
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const duckdb::DuckDbConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const duckdb::DuckDbConnection& connection);

// The openings with an explicit driver source (the arms pass the program's own: the user's
// configuration folder and the program's driver origin), and batch inserts drawn from a
// callable. Every entry takes its driver source explicitly: g++ 12 frees a defaulted by-value
// argument of a coroutine twice.
namespace file_engines {

// The statements of one batch insert, made one at a time; none left: nothing.
using StatementSource = std::function<std::optional<std::string>()>;

[[nodiscard]] Task<Result<std::string, DatabaseError>> sqlite_test(config::SqliteConfig config, dylib::DriverSource source);
[[nodiscard]] Task<Result<std::string, DatabaseError>> sqlcipher_test(config::SqlCipherConfig config, dylib::DriverSource source);
// Runs `job` on the thread sqlite_prepare opens files on, when no other job is there; else on
// the shared blocking pool, so that no window's open waits behind another's.
[[nodiscard]] Task<Result<bool, core::JoinError>> on_schema_reader(std::move_only_function<bool()> job);
// Grows, on that thread, its heap, so that the schema read there finds its memory in place.
void ready_schema_reader(boost::asio::any_io_executor executor);
// Begins, on `executor`, the open `sqlite_connect` of `config` makes, and its schema's read, for
// a plain SQLite file that is there (not an encrypted or empty one) and a configuration without
// initial statements; the connect that follows within a few seconds takes it when the file at
// the path is still the one it opened, as writable as it was. Nothing is begun otherwise.
void sqlite_prepare(boost::asio::any_io_executor executor, const config::SqliteConfig& config, dylib::DriverSource source);
[[nodiscard]] Task<Result<sqlite::DriverConnection, DatabaseError>> sqlite_connect(config::SqliteConfig config,
                                                                                   dylib::DriverSource source);
[[nodiscard]] Task<Result<sqlite::DriverConnection, DatabaseError>> sqlcipher_connect(config::SqlCipherConfig config,
                                                                                      dylib::DriverSource source);
[[nodiscard]] Task<Result<void, DatabaseError>> sqlite_batch_insert(sqlite::DriverConnection connection,
                                                                    StatementSource statements);

[[nodiscard]] Task<Result<std::string, DatabaseError>> duckdb_test(config::DuckDbConfig config, dylib::DriverSource source);
[[nodiscard]] Task<Result<duckdb::DuckDbConnection, DatabaseError>> duckdb_connect(config::DuckDbConfig config,
                                                                                   dylib::DriverSource source);
[[nodiscard]] Task<Result<void, DatabaseError>> duckdb_batch_insert(duckdb::DuckDbConnection connection,
                                                                    StatementSource statements);

}  // namespace file_engines
}  // namespace tessalune::database

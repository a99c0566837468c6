/*
 * Runs the SQLite and SQLCipher operations of the engine layer as coroutines over the blocking
 * driver calls. An operation on an open connection packs its arguments into a job, which `on_pool`
 * runs on the blocking pool and whose failure it turns into a `DatabaseError`; opening goes
 * through `open`, which leaves the pool work to `sqlite_open`. The kind tests open a connection of
 * their own, probe it and read the versions, and the first step that fails ends them.
 */
#include "sqlite/adapter.hpp"

#include <fmt/format.h>

#include "core/blocking.hpp"

namespace tessalune::sqlite {

namespace {

using database::DatabaseError;

DatabaseError wrap(SqliteError error) { return DatabaseError::sqlite(std::move(error)); }

// Runs a blocking driver operation on the pool and carries its error into the layer's.
// `job` is built by the caller before the co_await (g++ 12 and lambdas inside one).
template <class T, class Job>
Task<Result<T, DatabaseError>> on_pool(Job job) {
  // Two results are nested here: the outer one fails when the pool could not complete the job, the
  // inner one when the driver call itself failed. Each gets its own kind of `DatabaseError`.
  auto done = co_await core::run_blocking(std::move(job));
  if (!done) co_return Unexpected(DatabaseError::task_join(done.error().display()));
  if (!*done) co_return Unexpected(wrap(std::move(done->error())));
  if constexpr (std::is_void_v<T>) {
    co_return Result<void, DatabaseError>{};
  } else {
    // The first star opens the pool's result, the second the driver's.
    co_return std::move(**done);
  }
}

// Whether `key` is present selects the driver in `sqlite_open`, so SQLite callers must pass
// `std::nullopt` and not an empty string.
Task<Result<DriverConnection, DatabaseError>> open(std::string path, bool readonly, std::optional<std::string> key,
                                                   std::optional<std::string> initial, dylib::DriverSource source) {
  auto opened = co_await sqlite_open(std::move(path), readonly, std::move(key), std::move(initial), std::move(source));
  if (!opened) co_return Unexpected(wrap(std::move(opened.error())));
  co_return std::move(*opened);
}

Task<Result<database::Rows, DatabaseError>> rows_of(DriverConnection connection, std::string sql) {
  // The job owns copies of the connection and the text, so both last as long as it runs on the
  // pool, and the handle cannot be closed under it.
  auto job = [connection, sql] { return sqlite_driver_rows(connection, sql); };
  co_return co_await on_pool<database::Rows>(std::move(job));
}

}  // namespace

Task<Result<std::string, DatabaseError>> sqlite_kind_test(config::SqliteConfig config, dylib::DriverSource source) {
  auto connection = co_await open(config.path, config.readonly, std::nullopt, config.initial, std::move(source));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  // SQLite opens a file lazily, so one that is not a database may still open without complaint.
  // Preparing this statement reads the schema and brings the failure out, though it returns no
  // row.
  auto probe = co_await rows_of(*connection, "SELECT * FROM sqlite_master LIMIT 0;");
  if (!probe) co_return Unexpected(std::move(probe.error()));
  auto version = co_await rows_of(*connection, "SELECT concat('SQLite version: ', sqlite_version());");
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return database::first_cell_text(std::move(*version));
}

Task<Result<std::string, DatabaseError>> sqlcipher_kind_test(config::SqlCipherConfig config, dylib::DriverSource source) {
  auto connection = co_await open(config.path, config.readonly, config.key, config.initial, std::move(source));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  // SQLCipher does not report a wrong key when the key is set, only when a page is first read.
  // This probe forces that read, so a bad key fails here and not at the version queries, which
  // need not touch the file.
  auto probe = co_await rows_of(*connection, "SELECT * FROM sqlite_master LIMIT 0;");
  if (!probe) co_return Unexpected(std::move(probe.error()));
  auto sqlite_rows = co_await rows_of(*connection, "SELECT sqlite_version();");
  if (!sqlite_rows) co_return Unexpected(std::move(sqlite_rows.error()));
  auto sqlite_version = database::first_cell_text(std::move(*sqlite_rows));
  if (!sqlite_version) co_return Unexpected(std::move(sqlite_version.error()));
  auto cipher_rows = co_await rows_of(*connection, "PRAGMA cipher_version;");
  if (!cipher_rows) co_return Unexpected(std::move(cipher_rows.error()));
  auto cipher_version = database::first_cell_text(std::move(*cipher_rows));
  if (!cipher_version) co_return Unexpected(std::move(cipher_version.error()));
  co_return fmt::format("SQLite: {}\nSQLCipher: {}", *sqlite_version, *cipher_version);
}

// The configuration's initial SQL runs as part of opening, so if it fails, the connect fails and
// no connection is returned.
Task<Result<DriverConnection, DatabaseError>> sqlite_kind_connect(config::SqliteConfig config, dylib::DriverSource source) {
  co_return co_await open(config.path, config.readonly, std::nullopt, config.initial, std::move(source));
}

Task<Result<DriverConnection, DatabaseError>> sqlcipher_kind_connect(config::SqlCipherConfig config, dylib::DriverSource source) {
  co_return co_await open(config.path, config.readonly, config.key, config.initial, std::move(source));
}

Task<Result<database::Rows, DatabaseError>> sqlite_kind_select(DriverConnection connection, std::string sql) {
  co_return co_await rows_of(std::move(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> sqlite_kind_execute(DriverConnection connection, std::string sql) {
  auto job = [connection, sql] { return sqlite_driver_execute(connection, sql); };
  co_return co_await on_pool<void>(std::move(job));
}

Task<Result<void, DatabaseError>> sqlite_kind_transaction(DriverConnection connection, std::vector<std::string> statements) {
  // The whole list is one job and one hold of the connection's lock, so no other locked operation
  // on this connection comes between its statements.
  auto job = [connection, statements] { return sqlite_driver_transaction(connection, statements); };
  co_return co_await on_pool<void>(std::move(job));
}

Task<Result<database::SqlQueryResult, DatabaseError>> sqlite_kind_query(DriverConnection connection, std::string sql) {
  auto job = [connection, sql] { return sqlite_driver_query(connection, sql); };
  co_return co_await on_pool<database::SqlQueryResult>(std::move(job));
}

// Statements that ran before a failure are not undone here. If the second of three fails, the
// first has already been executed and the third is never asked for.
Task<Result<void, DatabaseError>> sqlite_kind_batch_insert(DriverConnection connection, StatementSource statements) {
  // Each statement takes and releases the connection's lock on its own.
  for (;;) {
    // The source is called between jobs and not on the pool, and the next text is made only after
    // the previous statement has succeeded.
    std::optional<std::string> next = statements();
    if (!next) co_return Result<void, DatabaseError>{};
    auto job = [connection, sql = std::move(*next)] { return sqlite_driver_execute(connection, sql); };
    auto done = co_await on_pool<void>(std::move(job));
    if (!done) co_return Unexpected(std::move(done.error()));
  }
}

}  // namespace tessalune::sqlite

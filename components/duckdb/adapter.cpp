/*
 * Bridges the blocking driver calls to coroutines that answer in `DatabaseError`. Most operations
 * pack a driver call with its own copies of the connection and SQL into a job, which `on_pool`
 * runs on the blocking pool before unwrapping the outcome. Connecting awaits `duckdb_open`
 * instead, which does its own pool work. No state is kept here between calls: what persists lives
 * behind the connection handle.
 */
#include "duckdb/adapter.hpp"

#include "core/blocking.hpp"

namespace tessalune::duckdb {

namespace {

using database::DatabaseError;

DatabaseError wrap(DuckDbError error) { return DatabaseError::duckdb(std::move(error)); }

// Runs a blocking driver operation on the pool and carries its error into the layer's.
template <class T, class Job>
Task<Result<T, DatabaseError>> on_pool(Job job) {
  // Two results are nested here: the outer one fails when the task itself did not complete, the
  // inner one when the driver refused the work.
  auto done = co_await core::run_blocking(std::move(job));
  if (!done) co_return Unexpected(DatabaseError::task_join(done.error().display()));
  if (!*done) co_return Unexpected(wrap(std::move(done->error())));
  if constexpr (std::is_void_v<T>) {
    co_return Result<void, DatabaseError>{};
  } else {
    // The first `*` opens the task's result, the second the driver's.
    co_return std::move(**done);
  }
}

Task<Result<void, DatabaseError>> execute(DuckDbConnection connection, std::string sql) {
  // The job owns its copy of the text because the driver call takes only a view of it.
  auto job = [connection, sql] { return duckdb_driver_execute(connection, sql); };
  co_return co_await on_pool<void>(std::move(job));
}

}  // namespace

Task<Result<DuckDbConnection, DatabaseError>> duckdb_kind_connect(config::DuckDbConfig config, dylib::DriverSource source) {
  auto opened = co_await duckdb_open(config.path, config.readonly, config.initial, std::move(source));
  if (!opened) co_return Unexpected(wrap(std::move(opened.error())));
  co_return std::move(*opened);
}

Task<Result<std::string, DatabaseError>> duckdb_kind_test(config::DuckDbConfig config, dylib::DriverSource source) {
  auto connection = co_await duckdb_kind_connect(std::move(config), std::move(source));
  if (!connection) co_return Unexpected(std::move(connection.error()));
  auto version = co_await duckdb_kind_select(*connection, "SELECT concat('DuckDB version: ', version());");
  if (!version) co_return Unexpected(std::move(version.error()));
  co_return database::first_cell_text(std::move(*version));
}

Task<Result<database::Rows, DatabaseError>> duckdb_kind_select(DuckDbConnection connection, std::string sql) {
  auto job = [connection, sql]() -> Result<database::Rows, DuckDbError> {
    auto result = duckdb_driver_query(connection, sql);
    if (!result) return Unexpected(std::move(result.error()));
    // Only the rows go on; the rest of the query result is dropped.
    return std::move(result->rows);
  };
  co_return co_await on_pool<database::Rows>(std::move(job));
}

Task<Result<void, DatabaseError>> duckdb_kind_execute(DuckDbConnection connection, std::string sql) {
  co_return co_await execute(std::move(connection), std::move(sql));
}

Task<Result<void, DatabaseError>> duckdb_kind_transaction(DuckDbConnection connection, std::vector<std::string> statements) {
  auto begun = co_await execute(connection, "BEGIN TRANSACTION;");
  // No transaction was opened, so there is nothing to roll back.
  if (!begun) co_return begun;
  // With statements A, B, C and B failing, the driver gets BEGIN, A, B, ROLLBACK and C is never
  // sent. An empty list gives BEGIN, COMMIT.
  for (auto& statement : statements) {
    auto done = co_await execute(connection, std::move(statement));
    if (done) continue;
    // One rollback attempt; its own failure is the one reported.
    auto rolled_back = co_await execute(connection, "ROLLBACK;");
    if (!rolled_back) co_return rolled_back;
    co_return done;
  }
  // A failed commit is returned as it is, with no ROLLBACK after it.
  co_return co_await execute(connection, "COMMIT;");
}

Task<Result<database::SqlQueryResult, DatabaseError>> duckdb_kind_query(DuckDbConnection connection, std::string sql) {
  auto job = [connection, sql] { return duckdb_driver_query(connection, sql); };
  co_return co_await on_pool<database::SqlQueryResult>(std::move(job));
}

Task<Result<void, DatabaseError>> duckdb_kind_batch_insert(DuckDbConnection connection, StatementSource statements) {
  auto clone_job = [connection] { return duckdb_driver_clone(connection); };
  auto clone = co_await on_pool<DuckDbConnection>(std::move(clone_job));
  if (!clone) co_return Unexpected(std::move(clone.error()));
  // The whole sequence is one task on the pool; the clone goes with it.
  auto run = [clone = std::move(*clone), statements = std::move(statements)]() mutable -> Result<void, DuckDbError> {
    // Moved into a local so the clone is released when the loop returns, on the pool thread, not
    // whenever the job object is destroyed.
    auto own = std::move(clone);
    for (;;) {
      // The source is called on the pool thread, so whatever it captures must be usable there. If
      // the second of three statements fails, the first keeps its effect and the third is never
      // made.
      std::optional<std::string> next = statements();
      if (!next) return {};
      if (auto done = duckdb_driver_execute(own, *next); !done) return done;
    }
  };
  co_return co_await on_pool<void>(std::move(run));
}

}  // namespace tessalune::duckdb

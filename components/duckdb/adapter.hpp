#pragma once
// The DuckDB kind as the engine layer runs it: each operation over a `DuckDbConnection`, its
// driver calls on the blocking pool, its failures in the DuckDB variant of `DatabaseError`.
//
// A transaction is driven here, statement by statement: "BEGIN TRANSACTION;", the
// statements, then "COMMIT;", or one "ROLLBACK;" after the first failure. A batch insert runs
// on a clone of the window's connection, so the window's own connection stays free.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/records.hpp"
#include "duckdb/connection.hpp"

// Every entry takes its driver source explicitly: g++ 12 frees a defaulted by-value argument of a
// coroutine twice, so a default here would crash the first caller that leaves it out.
namespace tessalune::duckdb {

// The statements of one batch insert, made one at a time; none left: nothing.
using StatementSource = std::function<std::optional<std::string>()>;

// Opens and answers "DuckDB version: {}".
[[nodiscard]] Task<Result<std::string, database::DatabaseError>> duckdb_kind_test(config::DuckDbConfig config,
                                                                                  dylib::DriverSource source);
[[nodiscard]] Task<Result<DuckDbConnection, database::DatabaseError>> duckdb_kind_connect(config::DuckDbConfig config,
                                                                                          dylib::DriverSource source);
[[nodiscard]] Task<Result<database::Rows, database::DatabaseError>> duckdb_kind_select(DuckDbConnection connection,
                                                                                       std::string sql);
[[nodiscard]] Task<Result<void, database::DatabaseError>> duckdb_kind_execute(DuckDbConnection connection, std::string sql);
[[nodiscard]] Task<Result<void, database::DatabaseError>> duckdb_kind_transaction(DuckDbConnection connection,
                                                                                  std::vector<std::string> statements);
[[nodiscard]] Task<Result<database::SqlQueryResult, database::DatabaseError>> duckdb_kind_query(DuckDbConnection connection,
                                                                                                std::string sql);
// Each statement in turn on a clone, no transaction around them; the first failure stops.
[[nodiscard]] Task<Result<void, database::DatabaseError>> duckdb_kind_batch_insert(DuckDbConnection connection,
                                                                                   StatementSource statements);

}  // namespace tessalune::duckdb

#pragma once
// The open connection of a database window and the SQL operations on it. Every operation takes
// the caller's copy (cheap: shared parts only), applies the refusal rules of lib.hpp before
// anything is sent, then runs the arm of the connection's client family.
//
// Each client family is one arm of DatabaseConnection, with its operations in a file of its own
// (postgres_arm.hpp, mysql_arm.hpp, mssql_arm.hpp; the drivers' adapters for SQLite, SQLCipher
// and DuckDB). Adding a family adds one alternative here and one branch to each operation.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "batch-insert/lib.hpp"
#include "database/error.hpp"
#include "database/lib.hpp"
#include "database/mssql_arm.hpp"
#include "database/mysql_arm.hpp"
#include "database/postgres_arm.hpp"
#include "database/records.hpp"
#include "duckdb/connection.hpp"
#include "sqlite/connection.hpp"

namespace tessalune::database {

using DatabaseConnection =
    std::variant<PostgresConnection, sqlite::DriverConnection, duckdb::DuckDbConnection, MySqlConnection, MsSqlConnection>;

[[nodiscard]] ConnectionVariant connection_variant(const DatabaseConnection& connection) noexcept;

// The rows of the first result set of `sql`; later result sets and the columns are dropped.
[[nodiscard]] Task<Result<Rows, DatabaseError>> database_select(DatabaseConnection connection, std::string sql);
// Columns and rows of the first result set, the sum of every statement's count, and the time the
// server exchange took.
[[nodiscard]] Task<Result<SqlQueryResult, DatabaseError>> database_query(DatabaseConnection connection, std::string sql);
// Runs `sql` whole and discards what it returns.
[[nodiscard]] Task<Result<void, DatabaseError>> database_execute(DatabaseConnection connection, std::string sql);
// Runs the texts as one unit. PostgreSQL gets them joined by line feeds in one simple query, so a
// text that ends in a "--" comment cannot swallow the next one; SQLite's driver runs the list as
// one transaction; DuckDB's is driven statement by statement between BEGIN and COMMIT.
[[nodiscard]] Task<Result<void, DatabaseError>> database_transaction(DatabaseConnection connection,
                                                                     std::vector<std::string> statements);

// Fills a table with generated rows: the statements run one after another, or several at a time
// on engines reached through independent requests, each standing alone (no transaction); the
// first failure ends the batch and rows already inserted stay.
[[nodiscard]] Task<Result<void, DatabaseError>> database_batch_insert(DatabaseConnection connection,
                                                                      batch_insert::BatchInsertStatements statements);

// The one text a PostgreSQL transaction sends for `statements`.
[[nodiscard]] std::string join_transaction_statements(const std::vector<std::string>& statements);

}  // namespace tessalune::database

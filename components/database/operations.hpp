#pragma once
// The open connection of a database window and the SQL operations on it. Every operation takes
// the caller's copy (cheap: shared parts only), applies the refusal rules of lib.hpp before
// anything is sent, then runs the arm of the connection's client family.
//
// Arms present so far: Postgres (PostgreSQL, CockroachDB, QuestDB), Sqlite (SQLite, SQLCipher)
// and DuckDb. Each further client family adds one arm to DatabaseConnection and one branch to
// each operation.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/lib.hpp"
#include "database/records.hpp"
#include "duckdb/connection.hpp"
#include "pgsq/lib.hpp"
#include "sqlite/connection.hpp"

namespace tessalune::database {

// One PostgreSQL session and the lock that keeps one exchange on it at a time.
struct PostgresSession {
  explicit PostgresSession(pgsq::PgClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  pgsq::PgClient client;
};

struct PostgresConnection {
  std::shared_ptr<PostgresSession> session;
};

using DatabaseConnection = std::variant<PostgresConnection, sqlite::DriverConnection, duckdb::DuckDbConnection>;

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

// The one text a PostgreSQL transaction sends for `statements`.
[[nodiscard]] std::string join_transaction_statements(const std::vector<std::string>& statements);

}  // namespace tessalune::database

#pragma once
// The engine layer: the open connection of a database window and the operations on it.
//
// Every kind of connection is one row of the table of kinds (config/kinds.hpp), and every row
// names the engine family that serves it. Each family is one arm (arm.hpp): a type in a file of
// its own with the entry points its kinds reach (test and connect; select and query for SQL;
// execute, transaction and batch insert where its kinds write). Each operation here is one
// visit over the arms; an entry point an arm leaves out answers the refusal of lib.hpp.
//
// Adding a kind to a family that exists (say, another PostgreSQL-protocol database): add its
// row to the table and its record to ConnectionConfig, and teach the family's arm, where its
// `test`/`connect` builds the client settings, how to read that record. Nothing here changes.
//
// Adding a family (say, an HTTP engine): add its ConnectionVariant and its rows to the table,
// write its arm file and name the arm once in `EngineArms` below. A request/response service is
// a RequestArm (request_arm.hpp) and a service with one session per window a SessionArm
// (session_arm.hpp): the family names its client's calls, its test statement and its
// transaction policy. Any other writes its entry points itself (TESSALUNE_ENGINE_ARM, arm.hpp),
// its settings read from the configuration record, a configured SSH proxy reached through
// database/tunnel.hpp. A family left out of the list, or an arm without the entry points its
// rows reach, does not compile.
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "batch-insert/lib.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/arm.hpp"
#include "database/bigquery_arm.hpp"
#include "database/d1_arm.hpp"
#include "database/databricks_arm.hpp"
#include "database/clickhouse_arm.hpp"
#include "database/databend_arm.hpp"
#include "database/error.hpp"
#include "database/file_arms.hpp"
#include "database/kv_arm.hpp"
#include "database/lib.hpp"
#include "database/libsql_arm.hpp"
#include "database/mssql_arm.hpp"
#include "database/mysql_arm.hpp"
#include "database/postgres_arm.hpp"
#include "database/quenbase_arm.hpp"
#include "database/r2sql_arm.hpp"
#include "database/records.hpp"
#include "database/rqlite_arm.hpp"
#include "database/trino_arm.hpp"
#include "database/workers_analytics_engine_arm.hpp"

namespace tessalune::database {

// The arms of this build, and a window connection as one of their connections.
template <class... Arms>
struct ArmList {
  using Connection = std::variant<typename Arms::Connection...>;

  // Calls `f.template operator()<Arm>()` for the arm serving `family`; false when none does.
  template <class F>
  static bool with_family(ConnectionVariant family, F&& f) {
    return ((Arms::family == family && (f.template operator()<Arms>(), true)) || ...);
  }

  // The contract (arm.hpp) over the whole list: each family has exactly one arm; the stores'
  // arm runs no SQL; an arm leaves out the writes exactly where its family's kinds never write.
  static constexpr bool complete() {
    for (std::size_t i = 0; i < connection_variant_count; ++i) {
      const auto family = static_cast<ConnectionVariant>(i);
      if (((Arms::family == family ? 1 : 0) + ...) != 1) return false;
    }
    return (EngineArm<Arms> && ...) && ((ReadingArm<Arms> == (Arms::family != ConnectionVariant::Kv)) && ...) &&
           ((WritingArm<Arms> == (ReadingArm<Arms> && !family_never_writes(Arms::family))) && ...);
  }
};

using EngineArms =
    ArmList<PostgresArm, SqliteArm, DuckDbArm, MySqlArm, MsSqlArm, TrinoArm, QuenbaseArm, BigQueryArm, WorkersAnalyticsEngineArm,
            R2SqlArm, RqliteArm, D1Arm, LibSqlArm, DatabricksArm, ClickHouseArm, DatabendArm, KvArm>;
static_assert(EngineArms::complete(), "every family has one arm, with the entry points its kinds reach");

using DatabaseConnection = EngineArms::Connection;

// The arm whose Connection is `C`.
template <class C, class List>
struct ArmFor;
template <class C, class First, class... Rest>
struct ArmFor<C, ArmList<First, Rest...>>
    : std::conditional_t<std::is_same_v<C, typename First::Connection>, std::type_identity<First>, ArmFor<C, ArmList<Rest...>>> {
};
template <class C>
using ArmOf = typename ArmFor<std::remove_cvref_t<C>, EngineArms>::type;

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

// Asks the server to cancel the statement running on `connection` (Stop in a query tab): Sent,
// Idle when none runs, Unsupported when the arm has no cancel (arm.hpp). The statement's own
// call then fails with the engine's cancel error, or ends as usual when it finished first.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> database_cancel(DatabaseConnection connection);
// Whether the window's session is inside a transaction that its user's statements opened (a
// BEGIN run in a query tab), as the session last reported it: true or false where the engine
// says (PostgreSQL, the MySQL family, SQLite); none where it cannot tell. Does not wait for a
// statement that runs; never fails.
[[nodiscard]] Task<std::optional<bool>> database_in_transaction(DatabaseConnection connection);
// As the window or its connection closes: cancels what runs on `connection` and lets go of its
// link at once, where the arm can; never fails.
[[nodiscard]] Task<void> database_abandon(DatabaseConnection connection);

}  // namespace tessalune::database

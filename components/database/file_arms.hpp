#pragma once
// The arms of the file engines: SQLite and SQLCipher (one family, the `sqlite` and `sqlcipher`
// drivers) and DuckDB, each over its driver component's connection. The drivers come from the
// user's configuration folder and the program's driver origin, loaded on first use.
//
// A SQLite transaction is one driver call that runs the list as one transaction; DuckDB's is
// driven statement by statement between BEGIN and COMMIT. A batch insert draws each statement
// just before it runs; DuckDB's runs on a clone of the window's connection.
#include <optional>
#include <string>
#include <vector>

#include "database/arm.hpp"
#include "duckdb/connection.hpp"
#include "sqlite/connection.hpp"

namespace tessalune::database {

// `test` answers "SQLite version: ..." or "SQLite: ...\nSQLCipher: ...".
TESSALUNE_ENGINE_ARM(SqliteArm, ConnectionVariant::Sqlite, sqlite::DriverConnection);

// `test` answers "DuckDB version: ...".
TESSALUNE_ENGINE_ARM(DuckDbArm, ConnectionVariant::DuckDb, duckdb::DuckDbConnection);

}  // namespace tessalune::database

#pragma once
// Opening engines from a connection configuration: `database_connect` for a window (the connect
// command keeps the result in the registry) and `database_test`, which opens a client of its own
// with the same settings builders and opening routines and drops it before it returns.
//
// Kinds served: SQLite, SQLCipher and DuckDB files (their drivers loaded on first use),
// PostgreSQL, CockroachDB, QuestDB, MySQL, MariaDB, Manticore Search and SQL Server.
// Configurations that name an SSH tunnel fail until the tunnel is part of the program, rather
// than reaching the host directly.
#include <optional>
#include <string>

#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/operations.hpp"
#include "database/settings.hpp"

namespace tessalune::database {

// Opens the window connection that `config` describes.
[[nodiscard]] Task<Result<DatabaseConnection, DatabaseError>> database_connect(config::ConnectionConfig config);

// The server's version text (none for engines that report none), or why the configuration
// cannot reach its database. The client it opens is released on every path.
[[nodiscard]] Task<Result<std::optional<std::string>, DatabaseError>> database_test(config::ConnectionConfig config);

// Connects with `settings`, runs "SELECT version();" and answers its first cell; the session is
// released before it returns.
[[nodiscard]] Task<Result<std::string, DatabaseError>> postgres_server_version(PgClientSettings settings);

}  // namespace tessalune::database

#pragma once
// Opening engines from a connection configuration: `database_connect` for a window (the connect
// command keeps the result in the registry) and `database_test`, which opens a client of its own
// with the same settings builders and opening routines and drops it before it returns.
//
// The kind's row names its family and the family's arm opens it (operations.hpp lists the arms
// of this build, one for every family). Configurations that name an SSH proxy reach their server through it
// (database/tunnel.hpp), never directly.
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "database/operations.hpp"

namespace tessalune::database {

// Opens the window connection that `config` describes.
[[nodiscard]] Task<Result<DatabaseConnection, DatabaseError>> database_connect(config::ConnectionConfig config);

// Begins, on `executor`, what the window's connect of `config` that is about to come does first,
// as its window opens: a SQLite file's open (its driver loaded and checked, the file opened, its
// schema read), which that connect takes (file_engines::sqlite_prepare); a MySQL or MariaDB
// server's connection opened, which the connect of exactly that configuration takes with its
// outcome (mysql_prepare). Nothing for other kinds, or for a file that is not there; whatever
// fails in a file's open is left for the connect to meet and report as it always does.
void prepare_connect(boost::asio::any_io_executor executor, const config::ConnectionConfig& config);

// Loads, on the blocking pool of `executor`'s run time, the client libraries a network window's
// connect begins with (MariaDB's client, with the TLS and compression libraries it brings), so
// that a window's connect, or what is begun for it as the window is built, does not load them
// beside the window's own building; and reads and checks the SQLite driver's file ahead
// (dylib::check_known_driver_ahead), so that a SQLite window's open, which loads that driver
// before the file's schema can be read, finds it checked; and grows the heap of the thread that
// file is then opened on (file_engines::ready_schema_reader). Nothing else: no server is reached,
// and nothing is written or deleted in the drivers folder and no driver is loaded.
void prepare_clients(boost::asio::any_io_executor executor);

// The server's version text (none for engines that report none), or why the configuration
// cannot reach its database. The client it opens is released on every path.
[[nodiscard]] Task<Result<std::optional<std::string>, DatabaseError>> database_test(config::ConnectionConfig config);

}  // namespace tessalune::database

#pragma once
// The LibSQL arm: local database files on the bundled SQLite engine, and remote databases over
// the remote protocol (libsql/). The configuration's "file" or "remote" tag decides which.
//
// A local file is opened at connect (read-only when the connection is, created when missing
// otherwise) and its initial statements run once on the one connection that every operation of
// the window then shares, on the blocking pool. A remote database opens nothing at connect:
// each operation is a stream of its own, and `initial` and `readonly` change nothing there.
// `test` opens, runs "SELECT * FROM sqlite_master LIMIT 0;" and reports no version. A batch
// insert runs its statements one after another on a local file and up to 100 at once remotely.
#include <memory>
#include <optional>
#include <variant>

#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "libsql/local.hpp"
#include "libsql/remote.hpp"

namespace tessalune::database {

struct LibSqlHandle {
  std::variant<libsql::LocalDatabase, libsql::RemoteDatabase> db;
};
struct LibSqlConnection {
  std::shared_ptr<const LibSqlHandle> handle;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // a remote database's requests
};

// The arm's cancel (operations.hpp): on a remote database, Stop and a close abort the requests
// in flight (the protocol has no cancel, so the server may still finish their statements); a
// local file's statement runs to its end.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const LibSqlConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const LibSqlConnection& connection);

[[nodiscard]] DatabaseError libsql_database_error(libsql::LibSqlError error);

TESSALUNE_ENGINE_ARM(LibSqlArm, ConnectionVariant::LibSql, LibSqlConnection);

}  // namespace tessalune::database

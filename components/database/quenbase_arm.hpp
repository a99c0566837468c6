#pragma once
// The Quenbase arm: SQLite databases served over the Quenbase protocol (quenbase/).
//
// `test` opens a client of its own (address, tunnel, password, database path with its open
// flags, `initial`), runs two queries and the close request on it, and answers the server's
// SQLite version. `connect` keeps the client in the window's connection; every operation then
// is one locked exchange on it (a batch insert one per INSERT, so other statements of the window
// can run between two), and a link that broke is mended in the background by a new client. A
// transaction goes as one batch request, answered by one status. `readonly` takes effect through
// the open flags of the handshake: the server refuses writes. A result past the answer memory
// limit fails with the limit's text. The protocol has no cancel: a window that closes shuts
// its link down, which ends whatever exchange waits on it.
#include "database/arm.hpp"
#include "quenbase/connection.hpp"

namespace tessalune::database {

TESSALUNE_ENGINE_ARM(QuenbaseArm, ConnectionVariant::Quenbase, quenbase::QuenbaseConnection);

// The arm's abandon (operations.hpp), as its window closes: the link is shut down at once.
[[nodiscard]] Task<void> abandon_statement(const quenbase::QuenbaseConnection& connection);

}  // namespace tessalune::database

#pragma once
// The Trino arm: Trino and Presto coordinators, one family over the one statement-protocol
// client of trino/ (the kind's row picks the header family when the client is built).
//
// `test` runs the family's version statement on a client of its own; `connect` builds the
// window's client and sends nothing, so an unreachable server or wrong credentials show at the
// first statement. select, query and execute hold the window's lock for one statement, every
// page and retry wait included; a transaction holds it from START TRANSACTION to COMMIT or
// ROLLBACK, so no other statement of the window runs inside it. A batch insert holds the lock
// only to copy the client and runs up to 100 INSERTs at once, each on a copy of its own whose
// session changes stay with it. A configured SSH tunnel carries every connection of the client
// (proxy::ssh_http_connector).
#include "database/arm.hpp"
#include "trino/adapter.hpp"

namespace tessalune::database {

TESSALUNE_ENGINE_ARM(TrinoArm, ConnectionVariant::Trino, trino::CoordinatorConnection);

}  // namespace tessalune::database

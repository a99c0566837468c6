#pragma once
// The rqlite arm: rqlite clusters over their HTTP API (rqlite/). A window's connection is the
// client itself, with no session and no lock: every operation is one independent request, so
// several may run at once. `test` runs "SELECT 1" and reads the status document for the
// version text "rqlite: {build}, SQLite: v{sqlite}"; `connect` builds the client and sends
// nothing. A transaction is one request that the server runs as one transaction; a batch
// insert keeps up to 100 INSERTs in flight. A configured SSH tunnel carries every connection.
#include "database/arm.hpp"
#include "rqlite/client.hpp"

namespace tessalune::database {

// The client settings of a configuration: "localhost" and 4001 when absent, credentials when
// either half is set (the other then empty), the tunnel's connector when one is configured.
[[nodiscard]] rqlite::RqliteClientSettings rqlite_client_config(config::RqliteConfig config);
[[nodiscard]] DatabaseError rqlite_database_error(rqlite::RqliteError error);

TESSALUNE_ENGINE_ARM(RqliteArm, ConnectionVariant::Rqlite, rqlite::RqliteClient);

}  // namespace tessalune::database

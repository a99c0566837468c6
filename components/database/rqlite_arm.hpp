#pragma once
// The rqlite arm: rqlite clusters over their HTTP API (rqlite/). A window's connection is the
// client and what it has in flight, with no session and no lock: every operation is one independent request, so
// several may run at once. `test` runs "SELECT 1" and reads the status document for the
// version text "rqlite: {build}, SQLite: v{sqlite}"; `connect` builds the client and sends
// nothing. A transaction is one request that the server runs as one transaction; a batch
// insert keeps up to 100 INSERTs in flight. A configured SSH tunnel carries every connection.
#include <memory>

#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "rqlite/client.hpp"

namespace tessalune::database {

// The client settings of a configuration: "localhost" and 4001 when absent, credentials when
// either half is set (the other then empty), the tunnel's connector when one is configured.
[[nodiscard]] rqlite::RqliteClientSettings rqlite_client_config(config::RqliteConfig config);
[[nodiscard]] DatabaseError rqlite_database_error(rqlite::RqliteError error);

// What an open rqlite window connection holds; copies share the client and what is in flight.
struct RqliteConnection {
  rqlite::RqliteClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
};

TESSALUNE_ENGINE_ARM(RqliteArm, ConnectionVariant::Rqlite, RqliteConnection);

// The arm's cancel (operations.hpp): the server has no cancel of its own, so Stop and a close
// abort the requests in flight and the server may still finish their statements.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const RqliteConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const RqliteConnection& connection);

}  // namespace tessalune::database

#pragma once
// The Databend arm: one window connection is one Databend client (databend/) behind the
// window's lock, held from a statement's first request to its last page.
//
// `test` runs "SELECT version();" on a client of its own; `connect` builds the window's client
// and sends nothing. A transaction holds the lock from BEGIN to COMMIT, with ROLLBACK after the
// first failing statement (its failure answered when it fails too). A batch insert copies the
// client under the lock and runs up to 100 INSERTs at once, each on a copy of its own whose
// session changes stay with it. A configured SSH tunnel carries every connection of the client
// (proxy::ssh_http_connector).
#include <memory>

#include "core/async_mutex.hpp"
#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "databend/client.hpp"

namespace tessalune::database {

struct DatabendState {
  explicit DatabendState(databend::DatabendClient c) : client(std::move(c)) {}
  core::AsyncMutex lock;
  databend::DatabendClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // the statements the lock lets run
  // Where the kill of the statement the lock lets run goes, once its first reply names it.
  std::shared_ptr<databend::QueryProgress> progress = std::make_shared<databend::QueryProgress>();
};

struct DatabendConnection {
  std::shared_ptr<DatabendState> state;
};

// The layer's error for a client failure: the Databend variant, the client's own text.
[[nodiscard]] DatabaseError databend_error(databend::DatabendClientError error);

TESSALUNE_ENGINE_ARM(DatabendArm, ConnectionVariant::Databend, DatabendConnection);

// The arm's cancel (operations.hpp): Stop and a close abort the request in flight and post the
// statement's kill address; a statement whose first reply has not come names none yet, and may
// still run on the server.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const DatabendConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const DatabendConnection& connection);

}  // namespace tessalune::database

#pragma once
// The Cloudflare D1 arm: D1 databases over the REST API's raw-query endpoint (cloudflare-d1/).
// A window's connection is the client itself, with no session and no lock. `test` runs
// "SELECT 1" and reports no version; `connect` builds the client and sends nothing, so wrong
// credentials show at the first statement. The service has no transaction over requests: a
// transaction sends its statements one after another and stops at the first failure (those
// already run stay applied). A batch insert keeps up to 20 INSERTs in flight.
#include <memory>

#include "cloudflare-d1/client.hpp"
#include "database/arm.hpp"
#include "database/in_flight.hpp"

namespace tessalune::database {

[[nodiscard]] DatabaseError d1_database_error(d1::D1Error error);

// What an open D1 window connection holds; copies share the client and what is in flight.
struct D1Connection {
  d1::D1Client client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();
};

TESSALUNE_ENGINE_ARM(D1Arm, ConnectionVariant::CloudflareD1, D1Connection);

// The arm's cancel (operations.hpp): the service has no cancel, so Stop and a close abort the
// requests in flight and the service may still finish their statements.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const D1Connection& connection);
[[nodiscard]] Task<void> abandon_statement(const D1Connection& connection);

}  // namespace tessalune::database

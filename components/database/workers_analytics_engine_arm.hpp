#pragma once
// The Workers Analytics Engine arm: a window's connection is the client alone (a URL, the token and a shared HTTP
// client); building it sends nothing, so wrong credentials show at the first query. `test`
// sends "SELECT now() as _;". The kind never writes: execute, transaction and batch insert are
// refused before any request ("Workers Analytics Engine is read-only.").
#include <memory>

#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "workers-analytics-engine/client.hpp"

namespace tessalune::database {

struct WorkersAnalyticsEngineConnection {
  wae::WorkersAnalyticsEngineClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // shared by copies
};

// The arm's cancel (operations.hpp): the service has no cancel, so Stop and a close abort the
// request in flight and the service may still finish its statement.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const WorkersAnalyticsEngineConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const WorkersAnalyticsEngineConnection& connection);

TESSALUNE_ENGINE_ARM(WorkersAnalyticsEngineArm, ConnectionVariant::WorkersAnalyticsEngine, WorkersAnalyticsEngineConnection);

[[nodiscard]] DatabaseError wae_database_error(const wae::WorkersAnalyticsEngineError& error);

}  // namespace tessalune::database

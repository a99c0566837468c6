#pragma once
// The Workers Analytics Engine arm: a window's connection is the client alone (a URL, the token and a shared HTTP
// client); building it sends nothing, so wrong credentials show at the first query. `test`
// sends "SELECT now() as _;". The kind never writes: execute, transaction and batch insert are
// refused before any request ("Workers Analytics Engine is read-only.").
#include "database/arm.hpp"
#include "workers-analytics-engine/client.hpp"

namespace tessalune::database {

struct WorkersAnalyticsEngineConnection {
  wae::WorkersAnalyticsEngineClient client;
};

TESSALUNE_ENGINE_ARM(WorkersAnalyticsEngineArm, ConnectionVariant::WorkersAnalyticsEngine, WorkersAnalyticsEngineConnection);

[[nodiscard]] DatabaseError wae_database_error(const wae::WorkersAnalyticsEngineError& error);

}  // namespace tessalune::database

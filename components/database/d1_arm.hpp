#pragma once
// The Cloudflare D1 arm: D1 databases over the REST API's raw-query endpoint (cloudflare-d1/).
// A window's connection is the client itself, with no session and no lock. `test` runs
// "SELECT 1" and reports no version; `connect` builds the client and sends nothing, so wrong
// credentials show at the first statement. The service has no transaction over requests: a
// transaction sends its statements one after another and stops at the first failure (those
// already run stay applied). A batch insert keeps up to 20 INSERTs in flight.
#include "cloudflare-d1/client.hpp"
#include "database/arm.hpp"

namespace tessalune::database {

[[nodiscard]] DatabaseError d1_database_error(d1::D1Error error);

TESSALUNE_ENGINE_ARM(D1Arm, ConnectionVariant::CloudflareD1, d1::D1Client);

}  // namespace tessalune::database

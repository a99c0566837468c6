#pragma once
// The Databricks arm: one session on a SQL warehouse per window, over the client of
// databricks/.
//
// `test` opens a session of its own, runs the version statement and releases the session
// (closed on the warehouse in the background); `connect` opens the window's session and runs
// nothing. select, query and execute hold the session's lock for one statement, polling and
// every page included; a transaction of two or more texts (or none) holds it from
// "BEGIN TRANSACTION" to "COMMIT TRANSACTION" or "ROLLBACK TRANSACTION", a single text runs
// alone; a batch insert takes the lock anew for each INSERT. A configured SSH proxy carries
// every HTTP connection of the session. The client's failures show their own text unchanged.
#include <memory>

#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "databricks/lib.hpp"

namespace tessalune::database {

struct DatabricksConnection {
  databricks::SharedSession session;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // what the session's lock lets run
  // The operation of the statement the lock lets run, where its cancel goes.
  std::shared_ptr<databricks::OperationProgress> progress = std::make_shared<databricks::OperationProgress>();
};

// The arm's cancel (operations.hpp): Stop and a close abort the request in flight and send
// CancelOperation for the statement's operation; a statement whose ExecuteStatement has not
// been answered names no operation yet, and may still run on the warehouse.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const DatabricksConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const DatabricksConnection& connection);

TESSALUNE_ENGINE_ARM(DatabricksArm, ConnectionVariant::Databricks, DatabricksConnection);

// The statement of the connection test, as sent.
[[nodiscard]] std::string_view databricks_version_statement();
// The client's failure as the layer carries it.
[[nodiscard]] DatabaseError databricks_failure(databricks::DatabricksError error);
// The client's result as the layer's: values kind for kind, no duration reported as 0.
[[nodiscard]] SqlQueryResult databricks_query_result(databricks::DatabricksQueryResult result);

}  // namespace tessalune::database

#pragma once
// The BigQuery arm: one client per window, made from the service-account key, the project and
// the default dataset; no host, port or tunnel. `test` runs "SELECT 1;" on a client of its own;
// `connect` builds the client and sends nothing. Every other operation is one independent
// jobs.query exchange (or a dataset listing), so no lock is taken: a transaction runs its
// statements one by one as jobs of their own, stopping at the first failure (those already run
// stay), and a batch insert runs its INSERTs several at a time, each on a copy of the client.
#include <memory>

#include "bigquery/client.hpp"
#include "database/arm.hpp"
#include "database/in_flight.hpp"

namespace tessalune::database {

struct BigQueryConnection {
  bigquery::BigQueryClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // shared by copies
};

// The arm's cancel (operations.hpp): Stop and a close abort the requests in flight. A statement
// is posted as a query whose job the service names only in its reply, so there is no job to
// cancel while the request runs: the service may still finish it.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const BigQueryConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const BigQueryConnection& connection);

TESSALUNE_ENGINE_ARM(BigQueryArm, ConnectionVariant::BigQuery, BigQueryConnection);

// The layer's form of the client's error and result (for the arm's tests too).
[[nodiscard]] DatabaseError bigquery_database_error(const bigquery::BigQueryError& error);
[[nodiscard]] SqlQueryResult bigquery_database_result(bigquery::QueryResult result);

}  // namespace tessalune::database

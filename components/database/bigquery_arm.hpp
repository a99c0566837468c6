#pragma once
// The BigQuery arm: one client per window, made from the service-account key, the project and
// the default dataset; no host, port or tunnel. A request/response engine (request_arm.hpp):
// every operation is one independent jobs.query exchange (or a dataset listing). `test` runs
// "SELECT 1;"; a transaction runs its statements one by one as jobs of their own, stopping at
// the first failure (those already run stay), and a batch insert runs its INSERTs several at a
// time, each on a copy of the client. Each statement is a job whose id the client chose, so
// Stop and a closed window cancel every job of the window on the service (jobs.cancel) as well
// as letting go of the requests at once.
#include <cstddef>
#include <string_view>

#include "bigquery/client.hpp"
#include "database/request_arm.hpp"

namespace tessalune::database {

struct BigQueryFamily {
  static constexpr ConnectionVariant family = ConnectionVariant::BigQuery;
  using Client = bigquery::BigQueryClient;
  static Result<Client, DatabaseError> open(config::ConnectionConfig config, boost::asio::any_io_executor executor);
  static constexpr auto run = &bigquery::bigquery_query;
  static constexpr auto error = &DatabaseError::bigquery;
  static constexpr std::string_view test_statement = "SELECT 1;";
  // Each INSERT is a job of its own. The service runs 10 INSERTs on a table at a time once a
  // day's first 1,500 have run, and queues up to 100 more behind them, so 100 in flight are all
  // either running or queued.
  static constexpr std::size_t batch_statements_in_flight = 100;
};

using BigQueryArm = RequestArm<BigQueryFamily>;

// Stop and a close: the window's running jobs are named, its requests let go of, and each job
// is cancelled on the service. Sent once the service took a cancel; Idle with nothing running.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const RequestConnection<BigQueryFamily>& connection);
[[nodiscard]] Task<void> abandon_statement(const RequestConnection<BigQueryFamily>& connection);

}  // namespace tessalune::database

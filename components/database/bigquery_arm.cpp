// The BigQuery arm: the configuration's key, project and dataset become the client.
#include "database/bigquery_arm.hpp"

namespace tessalune::database {

Result<bigquery::BigQueryClient, DatabaseError> BigQueryFamily::open(config::ConnectionConfig config,
                                                                     boost::asio::any_io_executor executor) {
  auto& settings = std::get<config::kind_index(config::DatabaseKind::BigQuery)>(config);
  const auto& key = std::get<config::BigQueryJsonKey>(settings.auth);
  if (!key.content)
    return Unexpected(DatabaseError::bigquery(bigquery::BigQueryError(bigquery::BigQueryErrorKind::JsonKeyRequired)));
  auto client = bigquery::bigquery_client_new(*key.content, std::move(settings.project_id), std::move(settings.dataset),
                                              std::move(executor));
  if (!client) return Unexpected(DatabaseError::bigquery(std::move(client.error())));
  return std::move(*client);
}

namespace {

Task<CancelOutcome> cancel_jobs(bigquery::BigQueryClient client, std::vector<bigquery::RunningJob> jobs) {
  bool asked = false;
  for (auto& job : jobs)
    if (co_await bigquery::bigquery_cancel_job(client, std::move(job))) asked = true;
  co_return asked ? CancelOutcome::Sent : CancelOutcome::Unsupported;
}

}  // namespace

Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const RequestConnection<BigQueryFamily>& connection) {
  // Named before the requests are let go of: a statement that ends leaves the running jobs.
  auto jobs = bigquery::bigquery_running_jobs(connection.client);
  const bool running = !connection.in_flight->abort().empty();
  if (jobs.empty()) co_return running ? CancelOutcome::Unsupported : CancelOutcome::Idle;
  co_return co_await cancel_jobs(connection.client, std::move(jobs));
}

Task<void> abandon_statement(const RequestConnection<BigQueryFamily>& connection) {
  auto jobs = bigquery::bigquery_running_jobs(connection.client);
  (void)connection.in_flight->abort();
  if (!jobs.empty()) (void)co_await cancel_jobs(connection.client, std::move(jobs));
}

}  // namespace tessalune::database

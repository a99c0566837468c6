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

}  // namespace tessalune::database

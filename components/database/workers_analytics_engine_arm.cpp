// The Workers Analytics Engine arm: the configuration becomes the client.
#include "database/workers_analytics_engine_arm.hpp"

namespace tessalune::database {

// Moves the account id and API token out of its by-value configuration into the client factory,
// and wraps a factory failure as a DatabaseError.
Result<workers_analytics_engine::WorkersAnalyticsEngineClient, DatabaseError> WorkersAnalyticsEngineFamily::open(
    config::ConnectionConfig config, boost::asio::any_io_executor executor) {
  // The configuration must already hold this kind: std::get throws on another alternative rather
  // than returning an error Result.
  auto& settings = std::get<config::kind_index(config::DatabaseKind::WorkersAnalyticsEngine)>(config);
  auto client = workers_analytics_engine::wae_client_new(std::move(settings.account_id), std::move(settings.api_token),
                                                         std::move(executor));
  if (!client) return Unexpected(DatabaseError::workers_analytics_engine(std::move(client.error())));
  return std::move(*client);
}

}  // namespace tessalune::database

#pragma once
// The Workers Analytics Engine arm: the account's SQL endpoint (workers-analytics-engine/), a
// request/response engine (request_arm.hpp). `test` sends "SELECT now() as _;". The kind never
// writes: execute, transaction and batch insert are refused before any request ("Workers
// Analytics Engine is read-only.").
#include <string_view>

#include "database/request_arm.hpp"
#include "workers-analytics-engine/client.hpp"

namespace tessalune::database {

struct WorkersAnalyticsEngineFamily {
  static constexpr ConnectionVariant family = ConnectionVariant::WorkersAnalyticsEngine;
  using Client = workers_analytics_engine::WorkersAnalyticsEngineClient;
  static Result<Client, DatabaseError> open(config::ConnectionConfig config, boost::asio::any_io_executor executor);
  static constexpr auto run = &workers_analytics_engine::wae_query;
  static constexpr auto error = &DatabaseError::workers_analytics_engine;
  static constexpr std::string_view test_statement = "SELECT now() as _;";
  static DatabaseError read_only_error() {
    return DatabaseError::workers_analytics_engine(workers_analytics_engine::wae_read_only_error());
  }
};

using WorkersAnalyticsEngineArm = RequestArm<WorkersAnalyticsEngineFamily>;

}  // namespace tessalune::database

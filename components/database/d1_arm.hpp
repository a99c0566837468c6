#pragma once
// The Cloudflare D1 arm: D1 databases over the REST API's raw-query endpoint (cloudflare-d1/), a
// request/response engine (request_arm.hpp). `test` runs "SELECT 1" and reports no version. The
// service has no transaction over requests: a transaction sends its statements one after
// another and stops at the first failure. A batch insert keeps up to 20 INSERTs in flight.
#include <cstddef>
#include <string_view>

#include "cloudflare-d1/client.hpp"
#include "database/request_arm.hpp"

namespace tessalune::database {

struct D1Family {
  static constexpr ConnectionVariant family = ConnectionVariant::CloudflareD1;
  using Client = cloudflare_d1::D1Client;
  static Result<Client, DatabaseError> open(config::ConnectionConfig config, boost::asio::any_io_executor executor);
  static constexpr auto run = &cloudflare_d1::d1_query;
  static constexpr auto select = &cloudflare_d1::d1_select;
  static constexpr auto execute = &cloudflare_d1::d1_execute;
  static constexpr auto error = &DatabaseError::d1;
  static constexpr std::string_view test_statement = "SELECT 1";
  // The service limits concurrent requests.
  static constexpr std::size_t batch_statements_in_flight = 20;
};

using D1Arm = RequestArm<D1Family>;
using D1Connection = D1Arm::Connection;

}  // namespace tessalune::database

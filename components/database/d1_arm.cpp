// The Cloudflare D1 arm: the configuration becomes the client.
#include "database/d1_arm.hpp"

namespace tessalune::database {

// Turns a Cloudflare D1 configuration into the client that the arm's statements run on; `config`
// must hold the D1 alternative, or std::get throws, and a client that cannot be made is answered
// as a D1 error.
Result<cloudflare_d1::D1Client, DatabaseError> D1Family::open(config::ConnectionConfig config,
                                                              boost::asio::any_io_executor executor) {
  auto options = std::move(std::get<config::kind_index(config::DatabaseKind::CloudflareD1)>(config));
  auto client = cloudflare_d1::d1_client_new(options.api_origin, options.account_id, options.database_id,
                                             std::move(options.api_token), std::move(executor));
  if (!client) return Unexpected(DatabaseError::d1(std::move(client.error())));
  return std::move(*client);
}

}  // namespace tessalune::database

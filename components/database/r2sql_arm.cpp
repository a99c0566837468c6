// The R2 SQL arm: the configuration becomes the client.
#include "database/r2sql_arm.hpp"

namespace tessalune::database {

// The configuration must hold the R2Sql alternative, because std::get throws on any other instead
// of returning an error. The settings are moved out of the by-value config, and a client failure
// comes back wrapped as a DatabaseError.
Result<r2sql::R2SqlClient, DatabaseError> R2SqlFamily::open(config::ConnectionConfig config,
                                                            boost::asio::any_io_executor executor) {
  auto& settings = std::get<config::kind_index(config::DatabaseKind::R2Sql)>(config);
  auto client = r2sql::r2sql_client_new(std::move(settings.account_id), std::move(settings.bucket_name),
                                        std::move(settings.api_token), std::move(executor));
  if (!client) return Unexpected(DatabaseError::r2sql(std::move(client.error())));
  return std::move(*client);
}

}  // namespace tessalune::database

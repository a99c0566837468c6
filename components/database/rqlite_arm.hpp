#pragma once
// The rqlite arm: rqlite clusters over their HTTP API (rqlite/), a request/response engine
// (request_arm.hpp). `test` runs "SELECT 1" and reads the status document for the version text
// "rqlite: {build}, SQLite: v{sqlite}". A transaction is one request that the server runs as
// one transaction; a batch insert keeps up to 100 INSERTs in flight. A configured SSH tunnel
// carries every connection.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "database/request_arm.hpp"
#include "rqlite/client.hpp"

namespace tessalune::database {

struct RqliteFamily {
  static constexpr ConnectionVariant family = ConnectionVariant::Rqlite;
  using Client = rqlite::RqliteClient;
  static Result<Client, DatabaseError> open(config::ConnectionConfig config, boost::asio::any_io_executor executor);
  static constexpr auto run = &rqlite::rqlite_query;
  static constexpr auto select = &rqlite::rqlite_select;
  static constexpr auto execute = &rqlite::rqlite_execute;
  static constexpr auto transaction = &rqlite::rqlite_transaction;
  static constexpr auto error = &DatabaseError::rqlite;
  static constexpr std::string_view test_statement = "SELECT 1";
  static Task<Result<std::optional<std::string>, DatabaseError>> version(Client client);
  static constexpr std::size_t batch_statements_in_flight = 100;
};

using RqliteArm = RequestArm<RqliteFamily>;

}  // namespace tessalune::database

#pragma once
// The R2 SQL arm: R2 SQL queries over the service's query endpoint (r2sql/), a request/response
// engine (request_arm.hpp). `test` sends "SHOW NAMESPACES;". The kind never writes: execute,
// transaction and batch insert are refused before any request ("R2 SQL is read-only.").
#include <string_view>

#include "database/request_arm.hpp"
#include "r2sql/client.hpp"

namespace tessalune::database {

struct R2SqlFamily {
  static constexpr ConnectionVariant family = ConnectionVariant::R2Sql;
  using Client = r2sql::R2SqlClient;
  static Result<Client, DatabaseError> open(config::ConnectionConfig config, boost::asio::any_io_executor executor);
  static constexpr auto run = &r2sql::r2sql_query;
  static constexpr auto error = &DatabaseError::r2sql;
  static constexpr std::string_view test_statement = "SHOW NAMESPACES;";
  static DatabaseError read_only_error() { return DatabaseError::r2sql(r2sql::r2sql_read_only_error()); }
};

using R2SqlArm = RequestArm<R2SqlFamily>;

}  // namespace tessalune::database

#pragma once
// The R2 SQL arm: a window's connection is the client alone (a URL, the token and a shared HTTP
// client); building it sends nothing, so wrong credentials show at the first query. `test`
// sends "SHOW NAMESPACES;". The kind never writes: execute, transaction and batch insert are
// refused before any request ("R2 SQL is read-only.").
#include <memory>

#include "database/arm.hpp"
#include "database/in_flight.hpp"
#include "r2sql/client.hpp"

namespace tessalune::database {

struct R2SqlConnection {
  r2sql::R2SqlClient client;
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();  // shared by copies
};

// The arm's cancel (operations.hpp): the service has no cancel, so Stop and a close abort the
// request in flight and the service may still finish its statement.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const R2SqlConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const R2SqlConnection& connection);

TESSALUNE_ENGINE_ARM(R2SqlArm, ConnectionVariant::R2Sql, R2SqlConnection);

[[nodiscard]] DatabaseError r2sql_database_error(const r2sql::R2SqlError& error);

}  // namespace tessalune::database

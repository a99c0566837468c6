#pragma once
// The R2 SQL arm: a window's connection is the client alone (a URL, the token and a shared HTTP
// client); building it sends nothing, so wrong credentials show at the first query. `test`
// sends "SHOW NAMESPACES;". The kind never writes: execute, transaction and batch insert are
// refused before any request ("R2 SQL is read-only.").
#include "database/arm.hpp"
#include "r2sql/client.hpp"

namespace tessalune::database {

struct R2SqlConnection {
  r2sql::R2SqlClient client;
};

TESSALUNE_ENGINE_ARM(R2SqlArm, ConnectionVariant::R2Sql, R2SqlConnection);

[[nodiscard]] DatabaseError r2sql_database_error(const r2sql::R2SqlError& error);

}  // namespace tessalune::database

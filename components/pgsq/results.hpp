#pragma once
// The simple-query exchange's one path inside the client: pg_read_results (lib.hpp) and the
// typed form, pg_simple_query (typed_query.cpp), both collect their results through it.
#include <string>
#include <vector>

#include "pgsq/lib.hpp"

namespace tessalune::pgsq::detail {

// Runs `sql` as pg_read_results does (lib.hpp); with `rows`, every row is handed to it as it
// arrives, else the rows are collected with their results.
[[nodiscard]] Task<Result<std::vector<PgQueryResult>, PgError>> read_results(PgClient& client, std::string sql, PgRowSink* rows);

}  // namespace tessalune::pgsq::detail

#pragma once
// The Presto kind: the statement-protocol client of trino/ with the X-Presto-* header family.
// Every operation on an open connection is the family-neutral one of trino/adapter.hpp; only
// the entries that start from a configuration are Presto's own.
#include <string>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"
#include "trino/adapter.hpp"

namespace tessalune::presto {

using PrestoClient = trino::StatementClient;
using PrestoConnection = trino::CoordinatorConnection;

// Runs "SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1" on a
// client of its own and answers the first cell.
[[nodiscard]] Task<Result<std::string, database::DatabaseError>> presto_kind_test(config::PrestoConfig config);
// The window's client; nothing is sent.
[[nodiscard]] Task<Result<PrestoConnection, database::DatabaseError>> presto_kind_connect(config::PrestoConfig config);

}  // namespace tessalune::presto

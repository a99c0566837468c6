#pragma once
// The MsSql arm (SQL Server): opening, testing and every SQL operation of a window connection.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/arm.hpp"
#include "database/error.hpp"
#include "database/records.hpp"

namespace tessalune::database {

// What an open MsSql window connection holds; copies share it.
struct MsSqlState;
struct MsSqlConnection {
  std::shared_ptr<MsSqlState> state;
};

// The arm's entry points; `test` answers the server's version text.
TESSALUNE_ENGINE_ARM(MsSqlArm, ConnectionVariant::MsSql, MsSqlConnection);

}  // namespace tessalune::database

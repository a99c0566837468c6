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

// The arm's cancel (operations.hpp): Stop sends the server an attention for the running
// statement, which then fails with "The statement was cancelled."; a close also shuts the
// window's link at once, so the server ends the session with it.
[[nodiscard]] Task<Result<CancelOutcome, DatabaseError>> cancel_statement(const MsSqlConnection& connection);
[[nodiscard]] Task<void> abandon_statement(const MsSqlConnection& connection);

}  // namespace tessalune::database

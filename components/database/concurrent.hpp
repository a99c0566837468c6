#pragma once
// Batch inserts on engines reached through independent requests run several statements at once.
// `execute_concurrently` keeps at most `limit` statements in flight, starts them in batch order,
// writes each statement only when a slot frees up, and ends at the first failure: the other
// running statements are cancelled at once (their replies are not waited for) and no further
// statement is written. Completions may come in any order.
#include <cstddef>
#include <functional>
#include <string>

#include "batch-insert/lib.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"

namespace tessalune::database {

// One statement's run; it should honour cancellation (per-operation cancellation slot), so a
// failure elsewhere ends it promptly.
using StatementAction = std::function<Task<Result<void, DatabaseError>>(std::string)>;

// `limit` 0 is taken as 1.
[[nodiscard]] Task<Result<void, DatabaseError>> execute_concurrently(batch_insert::BatchInsertStatements statements,
                                                                     std::size_t limit, StatementAction action);

}  // namespace tessalune::database

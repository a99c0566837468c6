#pragma once
// The bodies of the connection and SQL commands, ready for the dispatcher: each takes the
// calling window's label and its arguments already read, and answers the command's success
// value or its error result (a JSON string holding the display text).
//
// | command          | arguments      | success                                        |
// |------------------|----------------|------------------------------------------------|
// | test             | config         | JSON: the version text, or null                |
// | connect          | config         | JSON: null                                     |
// | close            | —              | JSON: null (never fails)                       |
// | sql_select       | sql            | bytes: the BinaryResult of the rows            |
// | sql_query        | sql            | bytes: the BinaryResult of the SqlQueryResult  |
// | sql_execute      | sql            | JSON: null                                     |
// | sql_transaction  | statements     | JSON: null                                     |
// | sql_batch_insert | options        | JSON: null                                     |
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/operations.hpp"
#include "database/store.hpp"

namespace tessalune::database {

using ConnectionStore = BasicConnectionStore<DatabaseConnection>;

// A command's answer: JSON text or bytes on success, the error result's JSON text on failure.
using CommandAnswer = Result<std::string, std::string>;

[[nodiscard]] Task<CommandAnswer> test_command(config::ConnectionConfig config);
[[nodiscard]] Task<CommandAnswer> connect_command(ConnectionStore store, std::string label, config::ConnectionConfig config);
[[nodiscard]] Task<CommandAnswer> close_command(ConnectionStore store, std::string label);
[[nodiscard]] Task<CommandAnswer> sql_select_command(ConnectionStore store, std::string label, std::string sql);
[[nodiscard]] Task<CommandAnswer> sql_query_command(ConnectionStore store, std::string label, std::string sql);
// Asks the server to cancel the window's running statement: answers "sent", "idle" (nothing was
// running) or "unsupported" (the connection cannot cancel on the server: an engine other than
// the PostgreSQL protocol's, or a tunnelled session).
[[nodiscard]] Task<CommandAnswer> sql_cancel_command(ConnectionStore store, std::string label);
[[nodiscard]] Task<CommandAnswer> sql_execute_command(ConnectionStore store, std::string label, std::string sql);
[[nodiscard]] Task<CommandAnswer> sql_transaction_command(ConnectionStore store, std::string label,
                                                          std::vector<std::string> statements);
// Fills the options' table with generated rows in statements of 100 rows; custom texts are
// quoted by the literal rules of the connection's engine.
[[nodiscard]] Task<CommandAnswer> sql_batch_insert_command(ConnectionStore store, std::string label,
                                                           batch_insert::BatchInsertOptions options);

}  // namespace tessalune::database

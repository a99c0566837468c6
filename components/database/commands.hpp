#pragma once
// The bodies of the connection and SQL commands, ready for the dispatcher: each takes the
// calling window's label and its arguments already read, and answers the command's success
// value or its error result (a JSON string holding the display text).
//
// | command          | arguments      | success                                        |
// |------------------|----------------|------------------------------------------------|
// | test             | config         | JSON: the version text, or null                |
// | connect          | config         | JSON: null                                     |
// | close            | —              | JSON: null (never fails); a running statement is cancelled |
// | sql_select       | sql            | bytes: the BinaryResult of the rows            |
// | sql_query        | sql            | bytes: the BinaryResult of the SqlQueryResult  |
// | sql_cancel       | —              | JSON: "sent", "idle" or "unsupported"          |
// | sql_in_transaction | —            | JSON: true, false, or null (cannot tell)       |
// | sql_execute      | sql            | JSON: null                                     |
// | sql_transaction  | statements     | JSON: null                                     |
// | sql_batch_insert | options        | JSON: null                                     |
//
// sql_select that comes while the window's connect is in flight waits for it, and runs on the
// connection it made; where that connect fails, is overtaken by another, or the window closes,
// it fails as a read of an unconnected window does. The other commands do not wait.
//
// The key-value commands answer the store's records as JSON (null for those that return
// nothing); a window whose connection is not a key-value one answers "Invalid database type,
// NOTE: this error should not occur", a store failure its KvError text unchanged. The registry
// is held only while the window's connection is copied, never across a store call.
//
// | command             | arguments                      | success                      |
// |---------------------|--------------------------------|------------------------------|
// | kv_namespaces       | —                              | [NameSpace...]               |
// | kv_keys             | namespace, cursor, search      | KeysPage (limit 100)         |
// | kv_get              | namespace, key                 | KvEntry                      |
// | kv_get_content      | namespace, key                 | GenericValue                 |
// | kv_download_content | namespace, key, path           | null                         |
// | kv_set              | namespace, key, value          | null                         |
// | kv_delete           | namespace, key                 | null                         |
// | kv_run_command      | namespace, command, readonly   | ConsoleReply                 |
// | kv_console_drops    | namespace, command             | ConsoleDrops or null         |
//
// kv_keys without a search answers, beside its page's members, "ahead": the pages that follow
// it which the store had read ahead by then, each as a KeysPage, in order (absent when there
// are none). They are the pages that calls for their cursors would answer, each given once.
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/operations.hpp"
#include "database/store.hpp"
#include "kvdb/records.hpp"

namespace tessalune::database {

using ConnectionStore = BasicConnectionStore<DatabaseConnection>;

// A command's answer: JSON text or bytes on success, the error result's JSON text on failure.
using CommandAnswer = Result<std::string, std::string>;

[[nodiscard]] Task<CommandAnswer> test_command(config::ConnectionConfig config);
[[nodiscard]] Task<CommandAnswer> connect_command(ConnectionStore store, std::string label, config::ConnectionConfig config);
[[nodiscard]] Task<CommandAnswer> close_command(ConnectionStore store, std::string label);
[[nodiscard]] Task<CommandAnswer> sql_select_command(ConnectionStore store, std::string label, std::string sql);
[[nodiscard]] Task<CommandAnswer> sql_query_command(ConnectionStore store, std::string label, std::string sql);
// A byte answer as pieces to be sent one after another (encode_query_answer_pieces), or the
// error result's JSON text.
using PiecesAnswer = Result<std::vector<std::string>, std::string>;
// sql_query's answer with the rows' blocks as they were read, never copied into one text.
[[nodiscard]] Task<PiecesAnswer> sql_query_pieces_command(ConnectionStore store, std::string label, std::string sql);
// Asks the server to cancel the window's running statement: answers "sent", "idle" (nothing was
// running) or "unsupported" (the connection cannot cancel on the server: an engine without a
// cancel, or a statement the server has not named yet; an HTTP engine's request is still let go).
[[nodiscard]] Task<CommandAnswer> sql_cancel_command(ConnectionStore store, std::string label);
// Whether the window's session is inside a transaction its user opened, as its last statement
// left it: true or false, or null where the engine cannot tell or the window has no connection.
// Does not wait for a running statement.
[[nodiscard]] Task<CommandAnswer> sql_in_transaction_command(ConnectionStore store, std::string label);
[[nodiscard]] Task<CommandAnswer> sql_execute_command(ConnectionStore store, std::string label, std::string sql);
[[nodiscard]] Task<CommandAnswer> sql_transaction_command(ConnectionStore store, std::string label,
                                                          std::vector<std::string> statements);
// Fills the options' table with generated rows in statements of 100 rows; custom texts are
// quoted by the literal rules of the connection's engine.
[[nodiscard]] Task<CommandAnswer> sql_batch_insert_command(ConnectionStore store, std::string label,
                                                           batch_insert::BatchInsertOptions options);

// The page size of the key list is the store's (browse_page_size: 100, S3 1000).

[[nodiscard]] Task<CommandAnswer> kv_namespaces_command(ConnectionStore store, std::string label);
[[nodiscard]] Task<CommandAnswer> kv_keys_command(ConnectionStore store, std::string label, std::string ns,
                                                  std::optional<kvdb::Cursor> cursor, std::optional<std::string> search);
// With a `count`, a collection is answered in parts of at most that many elements from `from`.
[[nodiscard]] Task<CommandAnswer> kv_get_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key,
                                                 std::optional<std::string> from = std::nullopt,
                                                 std::optional<std::uint64_t> count = std::nullopt);
[[nodiscard]] Task<CommandAnswer> kv_get_content_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key);
// `watch` counts the download's bytes and may stop it (Cancel).
[[nodiscard]] Task<CommandAnswer> kv_download_content_command(ConnectionStore store, std::string label, std::string ns,
                                                              kvdb::Key key, std::string path,
                                                              std::shared_ptr<core::TransferWatch> watch = nullptr);
[[nodiscard]] Task<CommandAnswer> kv_set_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key,
                                                 kvdb::KvInput value);
[[nodiscard]] Task<CommandAnswer> kv_delete_command(ConnectionStore store, std::string label, std::string ns, kvdb::Key key);
// `watch`, when given, counts an upload's bytes as they are sent (the console's progress).
[[nodiscard]] Task<CommandAnswer> kv_run_command_command(ConnectionStore store, std::string label, std::string ns,
                                                         std::string command, bool readonly,
                                                         std::shared_ptr<core::TransferWatch> watch = nullptr);
// What a console line would delete or write over, asked before the console sends it.
[[nodiscard]] Task<CommandAnswer> kv_console_drops_command(ConnectionStore store, std::string label, std::string ns,
                                                           std::string command);

}  // namespace tessalune::database

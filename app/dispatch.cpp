/*
 * Maps command names to bodies through one sorted table built at compile time, and runs the call
 * that arrives for a name. invoke_handler finds the entry by binary search, wraps the call in an
 * Invocation, then runs a synchronous body on the calling thread or starts run_async for an
 * asynchronous one. Both paths send the answer through the call's responder and turn a standard
 * exception into a failure answer. starts_only and answers_at_once tell how a command would run
 * without running it. The static_asserts hold the table to the order and flags that lookup and
 * dispatch rely on.
 */
#include "app/dispatch.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/ai/records.hpp"
#include "app/ai_commands.hpp"
#include "app/args.hpp"
#include "app/bind.hpp"
#include "app/client/client.hpp"
#include "app/client/password.hpp"
#include "app/widget/config.hpp"
#include "app/widget/dashboard.hpp"
#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "database/commands.hpp"
#include "kvdb/records.hpp"
#include "app/backup_commands.hpp"
#include "app/commands.hpp"
#include "app/database_commands.hpp"
#include "app/export_commands.hpp"
#include "app/host_key_commands.hpp"
#include "app/store_commands.hpp"
#include "app/stream_commands.hpp"
#include "app/tool_commands.hpp"
#include "app/runtime.hpp"

namespace tessalune::app {

namespace {

namespace c = commands;
using client::Client;

// The states and arguments the bound commands read (app/bind.hpp).
using Store = State<Client, "client">;
using Engines = State<database::ConnectionStore, "store">;
// The argument's name is a template parameter, so Str<"cid"> and Str<"qid"> are different types
// and a binding carries its names at compile time. This Key is not kvdb::Key, which the key-value
// commands read as a value.
template <Key key>
using Str = Arg<read_string_arg, key>;
// Agents, chats and providers are addressed this way, under the name "id". Connections, queries
// and widgets go by text ids instead, read with Str as "cid", "qid" and "wid", so a new command
// has to pick the form its record uses.
template <Key key>
using Id = Arg<read_id_arg, key>;
// Used for the widget commands' width, height, x and y.
template <Key key>
using Int = Arg<read_integer_arg, key>;

// One line per command, sorted by name. A command whose body is not built yet is absent, so
// the page's call fails with "Command {name} not found". A bound line reads as: the job, the
// answer form, then what the job is given, in the order it is read (the state first, then the
// arguments in the order the page sends them; the first that fails ends the call).
constexpr auto table = std::to_array<Command>({
    async_command("agent_list", bind_async<ai::agent_list, answer::Json<ai::write_agent_list>, Store>),
    sync_command("backup_command_preview", c::backup_command_preview),
    async_command("cancel_backup", c::cancel_backup),
    async_command("cancel_fetch_stream", c::cancel_fetch_stream),
    async_command("chat_list", bind_async<ai::chat_list, answer::Json<ai::write_chat_list>, Store, Str<"cid">>),
    async_command("clear_query_history", bind_async<&Client::delete_query_history, answer::Done, Store, Str<"qid">>),
    async_command("close", bind_async<database::close_command, answer::Engine, Engines, Window>),
    // Starts where the call arrives, so that the window's first connect is in flight (its slot
    // taken) before the tree's read sent behind it is handed over; the engine is contacted off
    // the window's thread (connect_command).
    at_hand_command("connect", bind_async<database::connect_command, answer::Engine, Engines, Window,
                                          Arg<read_arg<config::ConnectionConfig>, "config">>),
    async_command("connection_list", bind_async<&Client::saved_connections, answer::Json<c::write_saved_connections>, Store>),
    async_command("connection_sort",
                  bind_async<&Client::connection_sort, answer::Done, Store, Arg<read_string_list_arg, "cids">>),
    async_command("create_agent", bind_async<ai::create_agent, answer::Id, Store, Str<"name">, Str<"instructions">>),
    async_command("create_chat", bind_async<ai::create_chat, answer::Id, Store, Str<"cid">>),
    async_command("create_connection", bind_async<&Client::insert_connection, answer::Text, Store, Str<"name">,
                                                  Arg<read_arg<config::ConnectionConfig>, "config">>),
    async_command("create_provider", bind_async<ai::create_provider, answer::Id, Store, Str<"name">,
                                                Arg<c::read_object_arg, "config">, Arg<c::read_array_arg, "models">>),
    async_command("create_query",
                  bind_async<&Client::insert_query, answer::Text, Store, Str<"cid">, Str<"name">, Str<"content">>),
    async_command("create_query_history", bind_async<c::create_query_history, answer::Done, Store, Str<"cid">, Str<"qid">,
                                                     Str<"content">, Arg<read_optional_string_arg, "errorContent">>),
    async_command("create_widget", bind_async<widget::create_widget, answer::Text, Store, Str<"cid">, Int<"width">, Int<"height">,
                                              Int<"x">, Int<"y">, Arg<read_arg<widget::WidgetConfig>, "config">>),
    sync_command("ddl_type", c::ddl_type),
    quick_command("decode_url", c::decode_url),
    async_command("delete_agent", bind_async<ai::delete_agent, answer::Done, Store, Id<"id">>),
    async_command("delete_all_chats", bind_async<ai::delete_all_chats, answer::Json<c::write_created_chat>, Store, Str<"cid">>),
    async_command("delete_chat", bind_async<ai::delete_chat, answer::Done, Store, Id<"id">>),
    async_command("delete_connection", c::delete_connection),
    sync_command("delete_password", bind_sync<client::delete_password, answer::Done, Str<"user">>),
    async_command("delete_provider", bind_async<ai::delete_provider, answer::Done, Store, Id<"id">>),
    async_command("delete_query", bind_async<&Client::delete_query, answer::Done, Store, Str<"qid">>),
    async_command("delete_storage", bind_async<c::delete_storage, answer::Done, Store, Str<"cid">, Str<"key">>),
    async_command("delete_widget", bind_async<widget::delete_widget, answer::Done, Store, Str<"wid">>),
    async_command("duplicate_query", bind_async<&Client::duplicate_query, answer::Done, Store, Str<"qid">>),
    quick_command("encode_url", c::encode_url),
    async_command("export_file", c::export_file),
    // Only the file the user chose in the save dialog is written.
    async_command("export_query",
                  bind_async<&Client::export_query, answer::Done, Store, Str<"qid">, Arg<read_granted_path_arg, "path">>),
    async_command("fetch", c::fetch),
    async_command("fetch_stream", c::fetch_stream),
    sync_command("font_families", c::font_families),
    async_command("forget_ssh_host_key", c::forget_ssh_host_key),
    sync_command("format", c::format),
    quick_command("get_app_update_available", c::get_app_update_available),
    async_command("get_chat_detail", bind_async<ai::get_chat_detail, answer::Json<ai::write_chat_detail>, Store, Id<"id">>),
    quick_command("get_connections_search", c::get_connections_search),
    sync_command("get_password", bind_sync<client::get_password, answer::Text, Str<"user">>),
    async_command("get_storage", bind_async<&Client::get_storage, answer::Text, Store, Str<"cid">, Str<"key">>),
    sync_command("get_theme", c::get_theme),
    quick_command("get_wait_app_restart", c::get_wait_app_restart),
    quick_command("hostname", c::hostname),
    // Only the file the user chose in the open dialog is read.
    async_command("import_query",
                  bind_async<&Client::import_query, answer::Done, Store, Str<"cid">, Arg<read_granted_path_arg, "path">>),
    quick_command("kv_cancel_download", c::kv_cancel_download),
    // What a console line would delete or write over: ConsoleDrops, or null when nothing.
    async_command(
        "kv_console_drops",
        bind_async<database::kv_console_drops_command, answer::Engine, Engines, Window, Str<"namespace">, Str<"command">>),
    async_command("kv_delete", bind_async<database::kv_delete_command, answer::Engine, Engines, Window, Str<"namespace">,
                                          Arg<read_arg<kvdb::Key>, "key">>),
    async_command("kv_download_content", c::kv_download_content),
    // A collection is read a part at a time where the page asks for one: "count" elements at most,
    // from "from" (the "next" of the part before).
    async_command(
        "kv_get",
        bind_async<database::kv_get_command, answer::Engine, Engines, Window, Str<"namespace">, Arg<read_arg<kvdb::Key>, "key">,
                   Arg<read_optional_string_arg, "from">, Arg<read_optional_arg<std::uint64_t>, "count">>),
    async_command("kv_get_content", bind_async<database::kv_get_content_command, answer::Engine, Engines, Window,
                                               Str<"namespace">, Arg<read_arg<kvdb::Key>, "key">>),
    async_command("kv_keys", bind_async<database::kv_keys_command, answer::Engine, Engines, Window, Str<"namespace">,
                                        Arg<read_optional_arg<kvdb::Cursor>, "cursor">, Arg<read_optional_string_arg, "search">>),
    async_command("kv_namespaces", bind_async<database::kv_namespaces_command, answer::Engine, Engines, Window>),
    async_command("kv_run_command", c::kv_run_command),
    async_command("kv_set", bind_async<database::kv_set_command, answer::Engine, Engines, Window, Str<"namespace">,
                                       Arg<read_arg<kvdb::Key>, "key">, Arg<read_arg<kvdb::KvInput>, "value">>),
    sync_command("minify", c::minify),
    async_command("new_database_window", c::new_database_window),
    async_command("provider_list", bind_async<ai::provider_list, answer::Json<ai::write_provider_list>, Store>),
    async_command("query_content", bind_async<&Client::read_query_content, answer::Text, Store, Str<"qid">>),
    async_command("query_history_list", bind_async<&Client::query_history_list, answer::Json<c::write_history_list>, Store,
                                                   Str<"qid">, Arg<read_page_arg, "page">, Arg<read_page_arg, "limit">>),
    async_command("query_list", bind_async<&Client::query_list, answer::Json<c::write_query_list>, Store, Str<"cid">>),
    async_command("rename_query", bind_async<&Client::rename_query, answer::Done, Store, Str<"qid">, Str<"name">>),
    quick_command("set_app_update_available", c::set_app_update_available),
    quick_command("set_connections_search", c::set_connections_search),
    sync_command("set_password", bind_sync<client::set_password, answer::Done, Str<"user">, Str<"password">>),
    async_command("set_storage", bind_async<c::set_storage, answer::Done, Store, Str<"cid">, Str<"key">, Str<"value">>),
    sync_command("set_theme", c::set_theme),
    quick_command("set_wait_app_restart", c::set_wait_app_restart),
    async_command("show_backup_window", c::show_backup_window),
    async_command("show_connections_window", c::show_connections_window),
    async_command("show_settings_window", c::show_settings_window),
    async_command("sql_batch_insert", bind_async<database::sql_batch_insert_command, answer::Engine, Engines, Window,
                                                 Arg<read_arg<batch_insert::BatchInsertOptions>, "options">>),
    sync_command("sql_batch_insert_preview", c::sql_batch_insert_preview),
    async_command("sql_cancel", bind_async<database::sql_cancel_command, answer::Engine, Engines, Window>),
    async_command("sql_execute", bind_async<database::sql_execute_command, answer::Engine, Engines, Window, Str<"sql">>),
    async_command("sql_export_batch_insert", c::sql_export_batch_insert),
    at_hand_command("sql_in_transaction", bind_async<database::sql_in_transaction_command, answer::Engine, Engines, Window>),
    // The query's answer goes out as the engine's blocks of rows, so the program never holds it twice.
    async_command("sql_query", bind_async<database::sql_query_pieces_command, answer::EngineBytes, Engines, Window, Str<"sql">>),
    async_command("sql_select", bind_async<database::sql_select_command, answer::EngineBytes, Engines, Window, Str<"sql">>),
    async_command(
        "sql_transaction",
        bind_async<database::sql_transaction_command, answer::Engine, Engines, Window, Arg<read_string_list_arg, "sqls">>),
    async_command("ssh_host_key", c::ssh_host_key),
    async_command("start_backup", c::start_backup),
    sync_command("statement_readonly", c::statement_readonly),
    sync_command("statements_position", c::statements_position),
    async_command("test", bind_async<database::test_command, answer::Engine, Arg<read_arg<config::ConnectionConfig>, "config">>),
    async_command("trust_ssh_host_key", c::trust_ssh_host_key),
    async_command("update_agent", bind_async<ai::update_agent, answer::Done, Store, Id<"id">, Str<"name">, Str<"instructions">>),
    async_command("update_chat_config",
                  bind_async<ai::update_chat_config, answer::Done, Store, Id<"id">, Arg<c::read_object_arg, "config">>),
    async_command("update_chat_messages",
                  bind_async<ai::update_chat_messages, answer::Done, Store, Id<"id">, Arg<c::read_array_arg, "messages">>),
    async_command("update_chat_name", bind_async<ai::update_chat_name, answer::Done, Store, Id<"id">, Str<"name">>),
    async_command("update_connection", bind_async<&Client::update_connection, answer::Done, Store, Str<"cid">, Str<"name">,
                                                  Arg<read_arg<config::ConnectionConfig>, "config">>),
    async_command("update_provider", bind_async<ai::update_provider, answer::Done, Store, Id<"id">, Str<"name">,
                                                Arg<c::read_object_arg, "config">, Arg<c::read_array_arg, "models">>),
    async_command("update_query", bind_async<&Client::update_query, answer::Done, Store, Str<"qid">, Str<"content">>),
    async_command(
        "update_widget_config",
        bind_async<widget::update_widget_config, answer::Done, Store, Str<"wid">, Arg<read_arg<widget::WidgetConfig>, "config">>),
    async_command("update_widget_position",
                  bind_async<widget::update_widget_position, answer::Done, Store, Str<"wid">, Int<"x">, Int<"y">>),
    async_command("update_widget_size",
                  bind_async<widget::update_widget_size, answer::Done, Store, Str<"wid">, Int<"width">, Int<"height">>),
    async_command("widget_list", bind_async<c::widget_list, answer::Raw, Store, Str<"cid">>),
});

// find_command's binary search is correct only on a sorted table. Checking neighbours is enough,
// because the order is transitive. Names compare character by character, so a prefix comes first
// ("kv_get" before "kv_get_content") and an underscore comes before lower-case letters
// ("statement_readonly" before "statements_position").
constexpr bool sorted_and_unique() {
  // Starts at 1 so that each entry has one before it to compare with; i - 1 would wrap around at
  // 0.
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Negating "less than" rejects equal names as well as swapped ones, which is what makes this a
    // check for duplicates too.
    if (!(table[i - 1].name < table[i].name)) return false;
  }
  return true;
}
// A line added in the wrong place stops the build. Without this the search could step past an
// entry, and its command would be reported as unknown although it stands in the table.
static_assert(sorted_and_unique(), "keep the command table sorted by name, each name once");

// answers_at_once reports the at_once flag without looking at the kind of body. Only the
// synchronous branch of invoke_handler is certain to have responded by the time it returns, so the
// flag on an asynchronous command would promise too much.
constexpr bool quick_ones_are_synchronous() {
  // Within this loop `c` is a table entry and hides the namespace alias of the same name.
  for (const auto& c : table) {
    if (c.at_once && c.sync == nullptr) return false;
  }
  return true;
}
static_assert(quick_ones_are_synchronous(), "only a synchronous body can answer at once");

// invoke_handler looks at starts_at_hand only after its synchronous branch has returned, so on a
// synchronous command the flag would have no effect and the mistake would go unnoticed at run
// time. An entry that sets it must also have a task to start.
constexpr bool at_hand_ones_are_asynchronous() {
  for (const auto& c : table) {
    if (c.starts_at_hand && c.async == nullptr) return false;
  }
  return true;
}
static_assert(at_hand_ones_are_asynchronous(), "only an asynchronous body's task starts at hand");

// Both parameters are taken by value and live in the coroutine's frame. invoke_handler returns
// while the task may still be waiting, so a reference to its locals would dangle.
Task<void> run_async(Invocation in, AsyncBody body) {
  // Taken before the invocation is moved into the body; afterwards `in` can no longer be relied on
  // to give it.
  auto respond = in.responder();
  // Declared outside the try so that the normal path and the catch fill the same object and share
  // the single respond below.
  Answer answer;
  try {
    answer = co_await body(std::move(in));
  } catch (const std::exception& e) {
    // The body's exception ends here as a failure answer. The task is started without anyone
    // waiting for its result, so this is how the page learns of it.
    answer = failure_text(e.what());
  }
  // Kept outside the try: if responding threw inside it, the catch would lead to a second answer
  // for the same call.
  respond(std::move(answer));
}

}  // namespace

// The span views the table itself, which has static storage, so it stays valid for the whole run.
std::span<const Command> command_table() { return table; }

// Gives null for a name not in the table. A non-null result points into the static table, so
// callers may keep it and must not free it.
const Command* find_command(std::string_view name) {
  // Finds the first entry whose name is not less than `name`, which need not be a match. For
  // "connected" the search passes "connect" and lands on "connection_list"; for a name after the
  // last entry it gives end().
  auto it = std::lower_bound(table.begin(), table.end(), name, [](const Command& c, std::string_view n) { return c.name < n; });
  // The end test comes first because end() must not be dereferenced. The name test then turns a
  // near miss, such as "connection_list" for "connected", into null.
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

// True means that invoke_handler will start the command as a task, so its answer may come after
// the call has returned. An unknown name gives false just as a synchronous command does, so false
// alone does not show that the command exists.
bool starts_only(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->sync == nullptr;
}

// Needs both the command's flag and a payload within the limit. It only reports: invoke_handler
// runs a synchronous body on the calling thread whatever the payload's size, so a caller that
// cares about large arguments has to ask here first.
bool answers_at_once(std::string_view name, std::size_t argument_bytes) {
  const Command* command = find_command(name);
  // The null test guards the reads after it. A payload of exactly at_once_argument_bytes still
  // qualifies; one byte more does not.
  return command != nullptr && command->at_once && argument_bytes <= at_once_argument_bytes;
}

// Returns false only for an unknown name, and then nothing has been sent to the responder, so the
// caller has to report the failure. True means that the call was taken on, not that it succeeded:
// a command's own failure travels in its answer.
bool invoke_handler(platform::CommandCall call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  // Measured before the call is moved into the invocation, since the payload's size cannot be
  // relied on afterwards. `command` survives the move because it points into the table, not into
  // the call.
  const std::size_t argument_bytes = call.payload.size();
  Invocation in(std::move(call));
  if (command->sync != nullptr) {
    // Fetched before the body runs, because the body receives the invocation by non-const
    // reference and may change it.
    auto respond = in.responder();
    Answer answer;
    try {
      answer = command->sync(in);
    } catch (const std::exception& e) {
      // Same conversion as in run_async, so a throwing body gives the page a failure answer and
      // the exception does not reach whoever made the call.
      answer = failure_text(e.what());
    }
    // Sent before returning, so a synchronous command has been answered by the time the caller
    // sees true.
    respond(std::move(answer));
    return true;
  }
  // Starting on the spot keeps such a command ahead of calls that arrive after it. Above the size
  // limit it gives up that place and is queued like other asynchronous commands, so reading a
  // large argument does not hold up the calling thread.
  if (command->starts_at_hand && argument_bytes <= at_once_argument_bytes) {
    spawn_here(run_async(std::move(in), command->async));
  } else {
    // The invocation moves into the task, which then owns everything it needs. Nothing waits for a
    // detached task, so its outcome is delivered by the responder alone.
    boost::asio::co_spawn(async_executor(), run_async(std::move(in), command->async), boost::asio::detached);
  }
  // Reached as soon as the task is handed over; the body may not have begun yet.
  return true;
}

}  // namespace tessalune::app

#include "app/dispatch.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/ai_commands.hpp"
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

// One line per command, sorted by name. A command whose body is not built yet is absent, so
// the page's call fails with "Command {name} not found".
constexpr auto table = std::to_array<Command>({
    async_command("agent_list", c::agent_list),
    sync_command("backup_command_preview", c::backup_command_preview),
    async_command("cancel_backup", c::cancel_backup),
    async_command("cancel_fetch_stream", c::cancel_fetch_stream),
    async_command("chat_list", c::chat_list),
    async_command("clear_query_history", c::clear_query_history),
    async_command("close", c::close),
    async_command("connect", c::connect),
    async_command("connection_list", c::connection_list),
    async_command("connection_sort", c::connection_sort),
    async_command("create_agent", c::create_agent),
    async_command("create_chat", c::create_chat),
    async_command("create_connection", c::create_connection),
    async_command("create_provider", c::create_provider),
    async_command("create_query", c::create_query),
    async_command("create_query_history", c::create_query_history),
    async_command("create_widget", c::create_widget),
    sync_command("ddl_type", c::ddl_type),
    sync_command("decode_url", c::decode_url),
    async_command("delete_agent", c::delete_agent),
    async_command("delete_all_chats", c::delete_all_chats),
    async_command("delete_chat", c::delete_chat),
    async_command("delete_connection", c::delete_connection),
    sync_command("delete_password", c::delete_password),
    async_command("delete_provider", c::delete_provider),
    async_command("delete_query", c::delete_query),
    async_command("delete_storage", c::delete_storage),
    async_command("delete_widget", c::delete_widget),
    async_command("duplicate_query", c::duplicate_query),
    sync_command("encode_url", c::encode_url),
    async_command("export_file", c::export_file),
    async_command("export_query", c::export_query),
    async_command("fetch", c::fetch),
    async_command("fetch_stream", c::fetch_stream),
    sync_command("font_families", c::font_families),
    async_command("forget_ssh_host_key", c::forget_ssh_host_key),
    sync_command("format", c::format),
    sync_command("get_app_update_available", c::get_app_update_available),
    async_command("get_chat_detail", c::get_chat_detail),
    sync_command("get_connections_search", c::get_connections_search),
    sync_command("get_password", c::get_password),
    async_command("get_storage", c::get_storage),
    sync_command("get_theme", c::get_theme),
    sync_command("get_wait_app_restart", c::get_wait_app_restart),
    sync_command("hostname", c::hostname),
    async_command("import_query", c::import_query),
    sync_command("kv_cancel_download", c::kv_cancel_download),
    async_command("kv_console_drops", c::kv_console_drops),
    async_command("kv_delete", c::kv_delete),
    async_command("kv_download_content", c::kv_download_content),
    async_command("kv_get", c::kv_get),
    async_command("kv_get_content", c::kv_get_content),
    async_command("kv_keys", c::kv_keys),
    async_command("kv_namespaces", c::kv_namespaces),
    async_command("kv_run_command", c::kv_run_command),
    async_command("kv_set", c::kv_set),
    sync_command("minify", c::minify),
    async_command("new_database_window", c::new_database_window),
    async_command("provider_list", c::provider_list),
    async_command("query_content", c::query_content),
    async_command("query_history_list", c::query_history_list),
    async_command("query_list", c::query_list),
    async_command("rename_query", c::rename_query),
    sync_command("set_app_update_available", c::set_app_update_available),
    sync_command("set_connections_search", c::set_connections_search),
    sync_command("set_password", c::set_password),
    async_command("set_storage", c::set_storage),
    sync_command("set_theme", c::set_theme),
    sync_command("set_wait_app_restart", c::set_wait_app_restart),
    async_command("show_backup_window", c::show_backup_window),
    async_command("show_connections_window", c::show_connections_window),
    async_command("show_settings_window", c::show_settings_window),
    async_command("sql_batch_insert", c::sql_batch_insert),
    sync_command("sql_batch_insert_preview", c::sql_batch_insert_preview),
    async_command("sql_cancel", c::sql_cancel),
    async_command("sql_execute", c::sql_execute),
    async_command("sql_export_batch_insert", c::sql_export_batch_insert),
    async_command("sql_in_transaction", c::sql_in_transaction),
    async_command("sql_query", c::sql_query),
    async_command("sql_select", c::sql_select),
    async_command("sql_transaction", c::sql_transaction),
    async_command("ssh_host_key", c::ssh_host_key),
    async_command("start_backup", c::start_backup),
    sync_command("statement_readonly", c::statement_readonly),
    sync_command("statements_position", c::statements_position),
    async_command("test", c::test),
    async_command("trust_ssh_host_key", c::trust_ssh_host_key),
    async_command("update_agent", c::update_agent),
    async_command("update_chat_config", c::update_chat_config),
    async_command("update_chat_messages", c::update_chat_messages),
    async_command("update_chat_name", c::update_chat_name),
    async_command("update_connection", c::update_connection),
    async_command("update_provider", c::update_provider),
    async_command("update_query", c::update_query),
    async_command("update_widget_config", c::update_widget_config),
    async_command("update_widget_position", c::update_widget_position),
    async_command("update_widget_size", c::update_widget_size),
    async_command("widget_list", c::widget_list),
});

constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (!(table[i - 1].name < table[i].name)) return false;
  }
  return true;
}
static_assert(sorted_and_unique(), "keep the command table sorted by name, each name once");

Task<void> run_async(Invocation in, AsyncBody body) {
  auto respond = in.responder();
  Answer answer;
  try {
    answer = co_await body(std::move(in));
  } catch (const std::exception& e) {
    answer = failure_text(e.what());
  }
  respond(std::move(answer));
}

}  // namespace

std::span<const Command> command_table() { return table; }

const Command* find_command(std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name, [](const Command& c, std::string_view n) { return c.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

bool invoke_handler(platform::CommandCall call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) return false;
  Invocation in(std::move(call));
  if (command->sync != nullptr) {
    auto respond = in.responder();
    Answer answer;
    try {
      answer = command->sync(in);
    } catch (const std::exception& e) {
      answer = failure_text(e.what());
    }
    respond(std::move(answer));
    return true;
  }
  boost::asio::co_spawn(async_executor(), run_async(std::move(in), command->async), boost::asio::detached);
  return true;
}

}  // namespace tessalune::app

#include "app/store_commands.hpp"

#include <filesystem>
#include <memory>

#include "app/args.hpp"
#include "app/client/blocking.hpp"
#include "app/client/client.hpp"
#include "app/client/password.hpp"
#include "app/widget/config.hpp"
#include "config/connection.hpp"
#include "app/widget/dashboard.hpp"
#include "app/window.hpp"
#include "app/window_state.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "core/silence.hpp"
#include "results/limit.hpp"

namespace tessalune::app {

void load_answer_memory_limit(client::Client& store) {
  auto stored = store.get_storage("", results::answer_memory_limit_key);
  // An unreadable value leaves the limit automatic, as an absent one does.
  results::set_answer_memory_limit_setting(stored ? results::answer_memory_limit_of_setting(*stored) : 0);
}

void load_server_silence_limit(client::Client& store) {
  auto stored = store.get_storage("", core::server_silence_limit_key);
  // An unreadable value leaves the default, as an absent one does.
  core::set_server_silence_limit_setting(stored ? core::server_silence_limit_of_setting(*stored) : std::chrono::milliseconds(0));
}

}  // namespace tessalune::app

namespace tessalune::app::commands {

namespace {

// The settings that take effect at once when saved.
bool is_answer_memory_limit(const std::string& cid, const std::string& key) {
  return cid.empty() && key == results::answer_memory_limit_key;
}
bool is_server_silence_limit(const std::string& cid, const std::string& key) {
  return cid.empty() && key == core::server_silence_limit_key;
}

}  // namespace

using client::Client;
using client::LocalDataError;

// The connections that do not open follow the others, each with its reason in place of a
// configuration: a row the list left out would look deleted.
std::string write_saved_connections(const client::SavedConnections& list) {
  std::string out =
      client::write_json_array(std::span<const client::ConnectionItemResult>(list.items), client::write_connection_item);
  for (const auto& item : list.unreadable) {
    out.insert(out.size() - 1, out.size() > 2 ? "," : "");
    std::string entry;
    client::write_unreadable_connection(item, entry);
    out.insert(out.size() - 1, entry);
  }
  return out;
}

std::string write_query_list(const std::vector<client::QueryItemResult>& list) {
  return client::write_json_array(std::span<const client::QueryItemResult>(list), client::write_query_item);
}

std::string write_history_list(const std::vector<client::HistoryItemResult>& list) {
  return client::write_json_array(std::span<const client::HistoryItemResult>(list), client::write_history_item);
}

Result<void, LocalDataError> create_query_history(Client& store, const std::string& cid, const std::string& qid,
                                                  const std::string& content, const std::optional<std::string>& error) {
  std::optional<std::string_view> e;
  if (error) e = *error;
  return store.create_query_history(cid, qid, content, e);
}

Result<void, LocalDataError> set_storage(Client& store, const std::string& cid, const std::string& key,
                                         const std::string& value) {
  auto saved = store.set_storage(cid, key, value);
  if (saved && is_answer_memory_limit(cid, key)) load_answer_memory_limit(store);
  if (saved && is_server_silence_limit(cid, key)) load_server_silence_limit(store);
  return saved;
}

Result<void, LocalDataError> delete_storage(Client& store, const std::string& cid, const std::string& key) {
  auto deleted = store.delete_storage(cid, key);
  if (deleted && is_answer_memory_limit(cid, key)) load_answer_memory_limit(store);
  if (deleted && is_server_silence_limit(cid, key)) load_server_silence_limit(store);
  return deleted;
}

Result<std::string, LocalDataError> widget_list(Client& store, const std::string& cid) {
  auto items = widget::widget_list(store, cid);
  if (!items) return Unexpected(std::move(items.error()));
  return widget::write_widget_list(*items);
}

// Reads its state, then its arguments in the order the page sends them, and fails with the
// first text that goes wrong before the store is touched (as the bound bodies do).
Task<Answer> delete_connection(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_STATE(wsm, window_state::WindowStateManager, "wsm");
  TS_ARG(cid, read_string_arg, "cid");
  // Built as a named job and moved in: g++ 12 destroys a temporary lambda handed straight to
  // a coroutine's by-value parameter twice, which frees its captured strings twice.
  auto job = [store, cid] { return store->delete_connection(cid); };
  auto deleted = co_await client::on_blocking_pool(std::move(job));
  if (!deleted) co_return failure_text(deleted.error().display());
  // The connection's database window and its backup window go with it: their geometry is
  // forgotten first, so that closing them does not write it back.
  for (const std::string& label : {cid, window::backup_label(cid)}) {
    wsm->remove(label);
    if (auto window = in.app().get_window(label)) (void)window->close();
  }
  co_return json_null();
}

#undef TS_STATE
#undef TS_ARG

}  // namespace tessalune::app::commands

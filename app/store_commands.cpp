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

using client::Client;
using client::LocalDataError;

// The store's answer as the page receives it: the value written by `write`, or the error's
// display text.
template <class T, class Write>
Answer answer_of(const Result<T, LocalDataError>& r, Write write) {
  if (!r) return failure_text(r.error().display());
  return write(*r);
}

Answer answer_of(const Result<void, LocalDataError>& r) {
  if (!r) return failure_text(r.error().display());
  return json_null();
}

Answer text_answer(const std::string& s) { return json_text(s); }

}  // namespace

// Every body below reads its state, then its arguments in the order the page sends them, and
// fails with the first text that goes wrong before the store is touched.
//
// The store call is always built as a named job and moved in: g++ 12 destroys a temporary
// lambda handed straight to a coroutine's by-value parameter twice, which frees its captured
// strings twice.
Task<Answer> connection_list(Invocation in) {
  TS_STATE(store, Client, "client");
  auto job = [store] { return store->saved_connections(); };
  auto saved = co_await client::on_blocking_pool(std::move(job));
  // The connections that do not open follow the others, each with its reason in place of a
  // configuration: a row the list left out would look deleted.
  co_return answer_of(saved, [](const client::SavedConnections& list) {
    std::string out =
        client::write_json_array(std::span<const client::ConnectionItemResult>(list.items), client::write_connection_item);
    for (const auto& item : list.unreadable) {
      out.insert(out.size() - 1, out.size() > 2 ? "," : "");
      std::string entry;
      client::write_unreadable_connection(item, entry);
      out.insert(out.size() - 1, entry);
    }
    return Answer::json(std::move(out));
  });
}

Task<Answer> create_connection(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(config, read_arg<config::ConnectionConfig>, "config");
  auto job = [store, name, config] { return store->insert_connection(name, config); };
  auto cid = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(cid, text_answer);
}

Task<Answer> update_connection(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(config, read_arg<config::ConnectionConfig>, "config");
  auto job = [store, cid, name, config] { return store->update_connection(cid, name, config); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> connection_sort(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cids, read_string_list_arg, "cids");
  auto job = [store, cids] { return store->connection_sort(cids); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_connection(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_STATE(wsm, window_state::WindowStateManager, "wsm");
  TS_ARG(cid, read_string_arg, "cid");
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

Task<Answer> create_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(name, read_string_arg, "name");
  TS_ARG(content, read_string_arg, "content");
  auto job = [store, cid, name, content] { return store->insert_query(cid, name, content); };
  auto qid = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(qid, text_answer);
}

Task<Answer> query_list(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  auto job = [store, cid] { return store->query_list(cid); };
  auto items = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(items, [](const std::vector<client::QueryItemResult>& list) {
    return Answer::json(client::write_json_array(std::span<const client::QueryItemResult>(list), client::write_query_item));
  });
}

Task<Answer> rename_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  TS_ARG(name, read_string_arg, "name");
  auto job = [store, qid, name] { return store->rename_query(qid, name); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> query_content(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  auto job = [store, qid] { return store->read_query_content(qid); };
  auto content = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(content, text_answer);
}

Task<Answer> update_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  TS_ARG(content, read_string_arg, "content");
  auto job = [store, qid, content] { return store->update_query(qid, content); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> duplicate_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  auto job = [store, qid] { return store->duplicate_query(qid); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  auto job = [store, qid] { return store->delete_query(qid); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> export_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  // Only the file the user chose in the save dialog is written.
  TS_ARG(path, read_granted_path_arg, "path");
  auto job = [store, qid, path] { return store->export_query(qid, path); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> import_query(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  // Only the file the user chose in the open dialog is read.
  TS_ARG(path, read_granted_path_arg, "path");
  auto job = [store, cid, path] { return store->import_query(cid, path); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> create_query_history(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(qid, read_string_arg, "qid");
  TS_ARG(content, read_string_arg, "content");
  TS_ARG(error, read_optional_string_arg, "errorContent");
  auto job = [store, cid, qid, content, error] {
    std::optional<std::string_view> e;
    if (error) e = *error;
    return store->create_query_history(cid, qid, content, e);
  };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> query_history_list(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  TS_ARG(page, read_page_arg, "page");
  TS_ARG(limit, read_page_arg, "limit");
  auto job = [store, qid, page, limit] { return store->query_history_list(qid, page, limit); };
  auto items = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(items, [](const std::vector<client::HistoryItemResult>& list) {
    return Answer::json(client::write_json_array(std::span<const client::HistoryItemResult>(list), client::write_history_item));
  });
}

Task<Answer> clear_query_history(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(qid, read_string_arg, "qid");
  auto job = [store, qid] { return store->delete_query_history(qid); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> set_storage(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(key, read_string_arg, "key");
  TS_ARG(value, read_string_arg, "value");
  auto job = [store, cid, key, value] {
    auto saved = store->set_storage(cid, key, value);
    if (saved && is_answer_memory_limit(cid, key)) load_answer_memory_limit(*store);
    if (saved && is_server_silence_limit(cid, key)) load_server_silence_limit(*store);
    return saved;
  };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> get_storage(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(key, read_string_arg, "key");
  auto job = [store, cid, key] { return store->get_storage(cid, key); };
  auto value = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(value, text_answer);
}

Task<Answer> delete_storage(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(key, read_string_arg, "key");
  auto job = [store, cid, key] {
    auto deleted = store->delete_storage(cid, key);
    if (deleted && is_answer_memory_limit(cid, key)) load_answer_memory_limit(*store);
    if (deleted && is_server_silence_limit(cid, key)) load_server_silence_limit(*store);
    return deleted;
  };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> create_widget(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  TS_ARG(width, read_integer_arg, "width");
  TS_ARG(height, read_integer_arg, "height");
  TS_ARG(x, read_integer_arg, "x");
  TS_ARG(y, read_integer_arg, "y");
  TS_ARG(config, read_arg<widget::WidgetConfig>, "config");
  auto job = [store, cid, width, height, x, y, config] {
    return widget::create_widget(*store, cid, width, height, x, y, config);
  };
  auto wid = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(wid, text_answer);
}

Task<Answer> widget_list(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(cid, read_string_arg, "cid");
  auto job = [store, cid]() -> Result<std::string, LocalDataError> {
    auto items = widget::widget_list(*store, cid);
    if (!items) return Unexpected(std::move(items.error()));
    return widget::write_widget_list(*items);
  };
  auto list = co_await client::on_blocking_pool(std::move(job));
  co_return answer_of(list, [](const std::string& json) { return Answer::json(json); });
}

Task<Answer> update_widget_position(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(wid, read_string_arg, "wid");
  TS_ARG(x, read_integer_arg, "x");
  TS_ARG(y, read_integer_arg, "y");
  auto job = [store, wid, x, y] { return widget::update_widget_position(*store, wid, x, y); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> update_widget_size(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(wid, read_string_arg, "wid");
  TS_ARG(width, read_integer_arg, "width");
  TS_ARG(height, read_integer_arg, "height");
  auto job = [store, wid, width, height] { return widget::update_widget_size(*store, wid, width, height); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> update_widget_config(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(wid, read_string_arg, "wid");
  TS_ARG(config, read_arg<widget::WidgetConfig>, "config");
  auto job = [store, wid, config] { return widget::update_widget_config(*store, wid, config); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

Task<Answer> delete_widget(Invocation in) {
  TS_STATE(store, Client, "client");
  TS_ARG(wid, read_string_arg, "wid");
  auto job = [store, wid] { return widget::delete_widget(*store, wid); };
  co_return answer_of(co_await client::on_blocking_pool(std::move(job)));
}

#undef TS_STATE
#undef TS_ARG

Answer set_password(Invocation& in) {
  auto user = read_string_arg(in, "user");
  if (!user) return failure_text(user.error());
  auto password = read_string_arg(in, "password");
  if (!password) return failure_text(password.error());
  auto done = client::set_password(*user, *password);
  if (!done) return failure_text(done.error().display());
  return json_null();
}

Answer get_password(Invocation& in) {
  auto user = read_string_arg(in, "user");
  if (!user) return failure_text(user.error());
  auto password = client::get_password(*user);
  if (!password) return failure_text(password.error().display());
  return json_text(*password);
}

Answer delete_password(Invocation& in) {
  auto user = read_string_arg(in, "user");
  if (!user) return failure_text(user.error());
  auto done = client::delete_password(*user);
  if (!done) return failure_text(done.error().display());
  return json_null();
}

}  // namespace tessalune::app::commands

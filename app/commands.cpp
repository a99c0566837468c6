// Bodies of the shell's own small commands and of the window commands.
#include "app/commands.hpp"

#include "app/args.hpp"
#include "app/client/client.hpp"
#include "config/connection.hpp"
#include "database/connect.hpp"
#include "json/declare.hpp"
#include "app/lifecycle.hpp"
#include "app/native.hpp"
#include "app/runtime.hpp"
#include "app/window.hpp"
#include "platform/text.hpp"

namespace tessalune::app::commands {

namespace {

// The connection a database or backup window is opened for arrives as the connection list
// gives it. The window's view of the connection: its id and the compact JSON the page receives.
window::ConnectionWindow connection_window(const client::ConnectionItemResult& item) {
  std::string json;
  client::write_connection_item(item, json);
  return {item.cid, std::move(json)};
}

}  // namespace

Answer hostname(Invocation&) { return json_text(native::hostname()); }

Answer font_families(Invocation&) {
  std::string out = "[";
  for (auto& name : native::list_font_families()) {
    if (out.size() > 1) out += ',';
    out += platform::json_string(name);
  }
  return Answer::json(out + "]");
}

Answer get_theme(Invocation& in) { return json_text(native::theme_text(native::read_theme(in.app().config_dir()))); }

Answer set_wait_app_restart(Invocation& in) {
  in.app().states().manage(std::make_shared<lifecycle::WaitAppRestart>());
  return json_null();
}

Answer get_wait_app_restart(Invocation& in) {
  return Answer::json(in.app().states().get<lifecycle::WaitAppRestart>() ? "true" : "false");
}

Answer get_app_update_available(Invocation& in) {
  auto sc = in.state<lifecycle::AppCheckUpdate>("sc");
  if (!sc) return failure_text(sc.error());
  auto v = (*sc)->get();
  return Answer::json(!v ? "null" : *v ? "true" : "false");
}

Answer get_connections_search(Invocation& in) {
  auto cs = in.state<lifecycle::ConnectionsSearch>("cs");
  if (!cs) return failure_text(cs.error());
  return json_text((*cs)->get());
}

Answer set_theme(Invocation& in) {
  auto theme = read_theme_arg(in, "theme");
  if (!theme) return failure_text(theme.error());
  // Applied either way; a theme that could not be kept for the next start is said so.
  if (auto kept = native::write_theme(in.app(), *theme); !kept) return failure_text(kept.error());
  return json_null();
}

Answer set_app_update_available(Invocation& in) {
  auto sc = in.state<lifecycle::AppCheckUpdate>("sc");
  if (!sc) return failure_text(sc.error());
  auto available = read_bool_arg(in, "available");
  if (!available) return failure_text(available.error());
  (*sc)->set(*available);
  return json_null();
}

Answer set_connections_search(Invocation& in) {
  auto cs = in.state<lifecycle::ConnectionsSearch>("cs");
  if (!cs) return failure_text(cs.error());
  auto value = read_string_arg(in, "value");
  if (!value) return failure_text(value.error());
  (*cs)->set(std::move(*value));
  return json_null();
}

Task<Answer> show_settings_window(Invocation in) {
  auto tab = read_optional_string_arg(in, "tab");
  if (!tab) co_return failure_text(tab.error());
  auto shown = window::show_settings_window(in.app(), std::move(*tab));
  if (!shown) co_return failure_text(shown.error());
  co_return json_null();
}

Task<Answer> new_database_window(Invocation in) {
  auto connection = read_arg<client::ConnectionItemResult>(in, "connection");
  if (!connection) co_return failure_text(connection.error());
  auto close_list = read_bool_arg(in, "closeConnectionsWindow");
  if (!close_list) co_return failure_text(close_list.error());
  auto reopen = read_bool_arg(in, "reopenIfExists");
  if (!reopen) co_return failure_text(reopen.error());
  auto target = connection_window(*connection);
  // What the new window's connect does first (a SQLite file's open, a MySQL or MariaDB server's
  // connection) is begun as it is built.
  std::function<void()> prepare = [config = connection->config] {
    database::prepare_connect(async_executor(), window::window_connect_config(config));
  };
  auto opened = co_await window::open_database_window(in.app_ptr(), std::move(target), *close_list, *reopen, std::move(prepare));
  if (!opened) co_return failure_text(opened.error());
  co_return json_null();
}

Task<Answer> show_backup_window(Invocation in) {
  auto connection = read_arg<client::ConnectionItemResult>(in, "connection");
  if (!connection) co_return failure_text(connection.error());
  auto shown = window::show_backup_window(in.app(), connection_window(*connection));
  if (!shown) co_return failure_text(shown.error());
  co_return json_null();
}

Task<Answer> show_connections_window(Invocation in) {
  auto opened = window::open_connections_window(in.app());
  if (!opened) co_return failure_text(opened.error());
  co_return json_null();
}

}  // namespace tessalune::app::commands

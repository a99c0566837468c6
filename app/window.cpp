/*
 * Opens the application's windows: connections, database, settings and backup. Each has a label by
 * which an open one is found and brought forward; otherwise a new one is built from a fixed
 * description, with the saved size and position laid over it. Data for a new page travels as a
 * script that sets a global on `window`. Only the database window can be closed and built anew, so
 * its function is a coroutine that waits for the old window to go.
 */
#include "app/window.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/window_state.hpp"
#include "core/stage_log.hpp"
#include "json/value.hpp"
#include "platform/text.hpp"

namespace tessalune::window {

namespace {

constexpr const char* product_name = "Tessalune";
// How often a reopen looks whether the old window is gone; the wait holds no thread.
constexpr auto destroyed_poll = std::chrono::milliseconds(10);

// The fixed part of a window's description; a size saved under the window's label takes the place
// of `size`, but not of `min_size`.
struct Kind {
  const char* page;
  platform::Size size;
  platform::Size min_size;
  bool minimizable = true;
  bool maximizable = true;
};

constexpr Kind connections_kind{"connections.html", {660, 440}, {660, 440}};
constexpr Kind database_kind{prepared_page, database_window_size, {780, 420}};
constexpr Kind settings_kind{"settings.html", {720, 460}, {720, 460}, false, false};
constexpr Kind backup_kind{"backup.html", {520, 420}, {520, 420}};

platform::WindowConfig config_for(platform::App& app, const Kind& kind, std::string label) {
  platform::WindowConfig c;
  c.page = kind.page;
  c.title = product_name;
  c.inner_size = kind.size;
  c.min_inner_size = kind.min_size;
  c.minimizable = kind.minimizable;
  c.maximizable = kind.maximizable;
  c.decorations = false;
  c.visible = true;
  // Without a manager or a saved entry, the size of the kind stands and the position stays unset.
  if (auto wsm = app.states().get<window_state::WindowStateManager>()) {
    if (auto saved = wsm->get(label)) {
      c.inner_size = {double(saved->width), double(saved->height)};
      c.position = platform::Position{double(saved->x), double(saved->y)};
    }
  }
  // Moved last, because the lookup above still needs the label.
  c.label = std::move(label);
  return c;
}

Result<void, std::string> build(platform::App& app, platform::WindowConfig config) {
  auto built = app.build_window(std::move(config));
  if (!built) return Unexpected(built.error());
  return {};
}

}  // namespace

// The prefix keeps this label apart from the database window's, which is the bare cid, so both can
// be open for one connection.
std::string backup_label(std::string_view cid) { return "backup_" + std::string(cid); }

// The JSON is embedded as a string literal, so the page finds a string there and not an object.
std::string connection_init_script(std::string_view connection_json) {
  return "window.__CONNECTION = " + platform::js_string_literal(connection_json) + ";";
}

std::string tab_init_script(std::string_view tab) { return "window.__DEFAULT_TAB = " + platform::js_string_literal(tab) + ";"; }

// The results of the three calls are dropped: true means that the window exists, not that it got
// the focus.
bool focus_window_if_open(platform::App& app, std::string_view label) {
  auto w = app.get_window(label);
  if (!w) return false;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
  return true;
}

Result<void, std::string> open_connections_window(platform::App& app) {
  if (focus_window_if_open(app, connections_label)) return {};
  return build(app, config_for(app, connections_kind, std::string(connections_label)));
}

config::ConnectionConfig window_connect_config(config::ConnectionConfig config) {
  // Worked out once, at the first call, so later changes to the variable have no effect. If it is
  // unset, or any step of reading it fails, every call returns the config it was given.
  static const std::optional<config::ConnectionConfig> bench = []() -> std::optional<config::ConnectionConfig> {
    const char* text = std::getenv("TESSALUNE_BENCH");
    if (text == nullptr) return std::nullopt;
    auto setup = json::parse_value(text);
    if (!setup) return std::nullopt;
    const json::Value* named = setup->find("config");
    if (named == nullptr) return std::nullopt;
    auto read = config::read_connection_config_from_value(*named);
    if (!read) return std::nullopt;
    return std::move(*read);
  }();
  return bench ? *bench : std::move(config);
}

// The app is shared and the connection held by value because both are used after the coroutine has
// been suspended. `before_build` runs only when a window is about to be built, not on the early
// returns.
Task<Result<void, std::string>> open_database_window(std::shared_ptr<platform::App> app, ConnectionWindow connection,
                                                     bool close_connections_window, bool reopen_if_exists,
                                                     std::function<void()> before_build) {
  // The tree benchmark times the window's opening from here (a mark only in its runs).
  core::stage_mark("window-open");
  auto script = connection_init_script(connection.connection_json);
  if (auto existing = app->get_window(connection.cid)) {
    if (!reopen_if_exists) {
      (void)existing->unminimize();
      (void)existing->show();
      (void)existing->set_focus();
      co_return Result<void, std::string>{};
    }
    // Shared with the callback, which may outlive this coroutine, and atomic so that it may be set
    // from another thread.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    // If the callback cannot be registered nobody would ever set the flag, so the window counts as
    // gone and the wait ends at once.
    if (!existing->on_destroyed([gone] { gone->store(true); })) gone->store(true);
    // The open window may hold work its page asks about; when the user keeps it, it stays and
    // comes forward, and no second window is built.
    const auto refusals = existing->close_guard().refusals();
    // The refusals were counted before this call, so one that comes during the close is noticed
    // too.
    if (!existing->close()) gone->store(true);
    // With only a weak reference left, the wait does not itself keep the old window alive.
    std::weak_ptr<platform::Window> kept = existing;
    existing.reset();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!gone->load()) {
      // A changed count means this close was refused; refusals from earlier attempts are already
      // in the number compared with.
      if (auto w = kept.lock(); w && w->close_guard().refusals() != refusals) {
        (void)w->set_focus();
        co_return Result<void, std::string>{};
      }
      timer.expires_after(destroyed_poll);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }
  // Asked for after the wait, so it picks up the size and position saved by then.
  auto config = config_for(*app, database_kind, connection.cid);
  // Its page may be the one loaded ahead for it: the connection is handed over as it is taken.
  config.takes_prepared_page = true;
  config.init_scripts.push_back(std::move(script));
  if (before_build) before_build();
  // On failure the connections window is not closed, so the user still has a window to go on from.
  if (auto built = build(*app, std::move(config)); !built) co_return built;
  if (close_connections_window) {
    if (auto list = app->get_window(connections_label)) (void)list->close();
  }
  co_return Result<void, std::string>{};
}

Result<void, std::string> show_settings_window(platform::App& app, std::optional<std::string> tab) {
  if (focus_window_if_open(app, settings_label)) {
    // An open page is told by an event; a new one gets the tab through its init script, which is
    // there before any listener could be.
    if (tab) (void)app.emit("switch-settings-tab", platform::json_string(*tab));
    return {};
  }
  auto config = config_for(app, settings_kind, std::string(settings_label));
  if (tab) config.init_scripts.push_back(tab_init_script(*tab));
  return build(app, std::move(config));
}

Result<void, std::string> show_backup_window(platform::App& app, ConnectionWindow connection) {
  auto script = connection_init_script(connection.connection_json);
  auto label = backup_label(connection.cid);
  // A window already open keeps the connection it was built with; the script is used only for a
  // new one.
  if (focus_window_if_open(app, label)) return {};
  auto config = config_for(app, backup_kind, std::move(label));
  config.init_scripts.push_back(std::move(script));
  return build(app, std::move(config));
}

}  // namespace tessalune::window

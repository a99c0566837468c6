/*
 * Keeps windows as shared records in a map keyed by label, with one mutex guarding the map, the
 * theme and the changeable fields of each record. A close through a record passes the window's
 * close guard and then reaches the same destroy step that can also be called directly. That step
 * unregisters the record under the lock, and then runs its listeners. Listeners and option
 * callbacks run with the mutex released, so they may call back into the app from any thread.
 */
#include "platform/registry_app.hpp"

namespace tessalune::platform {

// The handle callers hold and the registry's own record are one object. It locks through the raw
// `app` pointer, so it must not be used after the app is gone.
struct RegistryApp::Entry : Window {
  RegistryApp* app;
  WindowConfig config;
  double scale = 1;
  Size inner;
  Position outer;
  // Goes from false to true once, under the mutex, and never back; a closed window is not revived.
  bool destroyed = false;
  std::vector<std::function<void()>> destroyed_listeners;

  // Needs no lock: the label is set before the record enters the map and is not written
  // afterwards.
  std::string label() const override { return config.label; }
  Result<double, std::string> scale_factor() const override {
    std::lock_guard lock(app->mutex_);
    return scale;
  }
  Result<Size, std::string> inner_size_physical() const override {
    std::lock_guard lock(app->mutex_);
    return inner;
  }
  Result<Position, std::string> outer_position_physical() const override {
    std::lock_guard lock(app->mutex_);
    return outer;
  }
  Result<void, std::string> unminimize() override { return alive(); }
  Result<void, std::string> show() override {
    std::lock_guard lock(app->mutex_);
    if (destroyed) return Unexpected<std::string>("window is gone");
    config.visible = true;
    return {};
  }
  Result<void, std::string> set_focus() override { return alive(); }
  Result<void, std::string> close() override {
    // A destroyed window's label can be taken by a new window, and closing goes by label, so an
    // old handle must stop here.
    if (auto a = alive(); !a) return a;
    // Success means the request was handled; a guarded window may still be open.
    app->close_window(config.label);
    return {};
  }
  Result<void, std::string> on_destroyed(std::function<void()> listener) override {
    {
      std::lock_guard lock(app->mutex_);
      if (!destroyed) {
        destroyed_listeners.push_back(std::move(listener));
        return {};
      }
    }
    // The window is already gone, so the listener runs at once on the caller's thread, after the
    // lock is released.
    listener();
    return {};
  }
  Result<void, std::string> alive() const {
    std::lock_guard lock(app->mutex_);
    if (destroyed) return Unexpected<std::string>("window is gone");
    return {};
  }
};

RegistryApp::RegistryApp(RegistryAppOptions options) : options_(std::move(options)) {}

WindowPtr RegistryApp::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<WindowPtr> RegistryApp::windows() {
  std::lock_guard lock(mutex_);
  std::vector<WindowPtr> all;
  for (auto& [label, w] : windows_) all.push_back(w);
  return all;
}

Result<WindowPtr, std::string> RegistryApp::build_window(WindowConfig config) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(config.label)) {
    return Unexpected("a window with the label `" + config.label + "` already exists");
  }
  auto entry = std::make_shared<Entry>();
  entry->app = this;
  entry->inner = config.inner_size;
  if (config.position) entry->outer = *config.position;
  entry->config = std::move(config);
  // The key is copied from the record because `config` has just been moved from.
  windows_.emplace(entry->config.label, entry);
  return entry;
}

void RegistryApp::close_window(const std::string& label) {
  auto w = get_window(label);
  if (!w) return;
  // A guarded window's page is asked, as in a real window (close_guard.hpp).
  switch (w->close_guard().request()) {
    case CloseGuard::Step::ask_page:
      // The window stays registered while its page is asked.
      if (options_.on_event) options_.on_event(label, close_requested_event, "null");
      return;
    case CloseGuard::Step::already_asked: return;
    case CloseGuard::Step::close: break;
  }
  if (options_.on_close_requested) options_.on_close_requested(*w);
  destroy(label);
}

void RegistryApp::destroy(std::string_view label) {
  // A second owner keeps the record alive after the map entry is erased.
  std::shared_ptr<Entry> entry;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    entry = it->second;
    windows_.erase(it);
    entry->destroyed = true;
    // Read in the same locked step as the erase, so of two threads destroying the last two windows
    // just one sees an empty map.
    last = windows_.empty();
  }
  // Needs no lock: with `destroyed` set, on_destroyed no longer appends to this list.
  auto listeners = std::move(entry->destroyed_listeners);
  for (auto& l : listeners) l();
  if (last && options_.on_last_window_closed) options_.on_last_window_closed();
}

Result<void, std::string> RegistryApp::emit(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return Unexpected(invalid_event_name(event));
  if (options_.on_event) options_.on_event("", event, payload_json);
  return {};
}

// The label is not looked up, so an event for an unregistered window still reaches the sink.
Result<void, std::string> RegistryApp::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return Unexpected(invalid_event_name(event));
  if (options_.on_event) options_.on_event(label, event, payload_json);
  return {};
}

void RegistryApp::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
}

Theme RegistryApp::theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

const std::filesystem::path& RegistryApp::config_dir() const { return options_.config_dir; }

StateRegistry& RegistryApp::states() { return states_; }

// Answers a copy taken under the lock, which stays valid after the window is destroyed.
std::optional<WindowConfig> RegistryApp::window_config(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second->config;
}

void RegistryApp::set_geometry(std::string_view label, double scale, Size inner, Position outer) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->scale = scale;
  it->second->inner = inner;
  it->second->outer = outer;
}

}  // namespace tessalune::platform

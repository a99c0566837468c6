#pragma once
// The shell as the program sees it: windows found by label, built, messaged and closed; events
// to every window or one; the application-wide theme; the configuration folder; the registry of
// shared states. Two shells implement it: the desktop one (GTK windows with web views, gtk_app)
// and the page host's (a registry of windows served over HTTP).
//
// Every method may be called from any thread; the desktop shell carries window work over to
// its UI thread and waits for it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/close_guard.hpp"
#include "platform/state_registry.hpp"

namespace tessalune::platform {

enum class Theme { Auto, Light, Dark };

struct Size {
  double width = 0;
  double height = 0;
};

struct Position {
  double x = 0;
  double y = 0;
};

// What a window is built with. Sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  std::string page;  // path inside the bundle: "connections.html"
  std::string title;
  Size inner_size;
  Size min_inner_size;
  std::optional<Position> position;  // none: the system chooses
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool decorations = false;
  bool visible = false;
  std::vector<std::string> init_scripts;  // run before the page's own scripts, on every load
  // The window may take the page loaded ahead in standby when it is this page: its init scripts
  // then run in that page as the window takes it, before the page starts (and on every later
  // load as always), so they may only set what the page reads as it starts.
  bool takes_prepared_page = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Physical pixels per logical pixel.
  virtual Result<double, std::string> scale_factor() const = 0;
  virtual Result<Size, std::string> inner_size_physical() const = 0;
  virtual Result<Position, std::string> outer_position_physical() const = 0;
  virtual Result<void, std::string> unminimize() = 0;
  virtual Result<void, std::string> show() = 0;
  virtual Result<void, std::string> set_focus() = 0;
  // Asks the window to close exactly as its close button does: the close handling runs first.
  virtual Result<void, std::string> close() = 0;
  // Calls `listener` once when the window has been destroyed (at once if it already was).
  virtual Result<void, std::string> on_destroyed(std::function<void()> listener) = 0;
  // Whether a close request closes the window or asks its page first (close_guard.hpp).
  CloseGuard& close_guard() { return close_guard_; }

 private:
  CloseGuard close_guard_;
};

using WindowPtr = std::shared_ptr<Window>;

class App {
 public:
  virtual ~App() = default;
  virtual WindowPtr get_window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;
  // Builds a window; fails when the label is in use or the window cannot be made.
  virtual Result<WindowPtr, std::string> build_window(WindowConfig config) = 0;
  // Emits an event with a JSON payload to every window, or to the window `label`.
  virtual Result<void, std::string> emit(std::string_view event, std::string_view payload_json) = 0;
  virtual Result<void, std::string> emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
  virtual void set_theme(Theme theme) = 0;
  virtual const std::filesystem::path& config_dir() const = 0;
  virtual StateRegistry& states() = 0;
  // Serves pending window work once; called by a window-shell thread that waits for a task
  // which may need that work. Nothing to do for a shell without a UI thread.
  virtual void pump() {}
  // Serves window work until `done()` holds, for that same thread: it sleeps until work comes
  // (handled as it comes, not in slices) and looks at `done` after each piece and at least every
  // few milliseconds. Without a UI thread it waits a moment between looks.
  virtual void pump_until(const std::function<bool()>& done);
};

// Event names are made only of ASCII letters and digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name) noexcept;
// The refusal of a name that is not one.
inline constexpr std::string_view invalid_event_name_text = "invalid event name";
// The refusal naming the refused name: invalid event name `name`.
std::string invalid_event_name(std::string_view name);

}  // namespace tessalune::platform

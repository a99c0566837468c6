#pragma once
// A shell without a display: windows are records in a registry, closed through the same close
// handling as real ones, and events go to a sink. The page host serves pages for these windows
// over HTTP; tests drive the program's window logic through it.
#include <functional>
#include <map>
#include <mutex>

#include "platform/app.hpp"

namespace tessalune::platform {

struct RegistryAppOptions {
  std::filesystem::path config_dir;
  // Called when a window is asked to close, before it goes; the window is still registered.
  std::function<void(Window&)> on_close_requested;
  // Receives every event: the target label (empty for all windows), the name, the payload.
  std::function<void(std::string_view label, std::string_view event, std::string_view payload)> on_event;
  // Called after the last window went.
  std::function<void()> on_last_window_closed;
};

class RegistryApp : public App, public std::enable_shared_from_this<RegistryApp> {
 public:
  explicit RegistryApp(RegistryAppOptions options);

  WindowPtr get_window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  Result<WindowPtr, std::string> build_window(WindowConfig config) override;
  Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  Result<void, std::string> emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  void set_theme(Theme theme) override;
  const std::filesystem::path& config_dir() const override;
  StateRegistry& states() override;

  Theme theme() const;
  // The configuration a window was built with (its page and initialisation scripts).
  std::optional<WindowConfig> window_config(std::string_view label) const;
  // Sets what a window reports as its geometry.
  void set_geometry(std::string_view label, double scale, Size inner_physical, Position outer_physical);
  // Forgets the window at once, as a window destroyed by its page.
  void destroy(std::string_view label);

  struct Entry;

 private:
  void close_window(const std::string& label);

  RegistryAppOptions options_;
  StateRegistry states_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> windows_;
  Theme theme_ = Theme::Auto;
};

}  // namespace tessalune::platform

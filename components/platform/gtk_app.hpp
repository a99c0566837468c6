#pragma once
// The desktop shell: GTK 3 windows, each with one WebKitGTK web view on a page of the embedded
// bundle, served from the secure, CORS-enabled scheme tessalune://localhost/. Pages call
// commands as POSTs to tessalune://localhost/ipc/{command}; events reach them through
// window.__TESSALUNE_EVENT__(name, payload). Commands named "plugin:..." are the shell's own
// facilities and never reach the program's handler.
//
// Calls whose name is not a plugin's are handed to the program's handler on a delivery thread
// of the shell, not the UI thread, so a slow synchronous command never freezes every window;
// those that the options' `starts_only` names are handed over on the UI thread itself, and
// those that `answers_at_once` names are answered there, where they arrive.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/app.hpp"
#include "platform/command.hpp"
#include "platform/page_files.hpp"

namespace tessalune::platform {

class Updater;

struct GtkAppOptions {
  std::filesystem::path config_dir;
  CommandHandler handler;
  // Whether the handler only starts the call `name` elsewhere (on the program's run time) and
  // returns at once, never blocking: such calls are handed to it on the UI thread, which spares
  // each the hand-over to a delivery thread. One whose start already answers it (a task that
  // needed no wait) has its answer go back to the page from there at once. None: every call
  // goes to a delivery thread.
  std::function<bool(std::string_view name)> starts_only;
  // Whether the handler answers the call `name`, with `argument_bytes` of arguments, before it
  // returns, in moments and without ever waiting (a flag or a short text kept in memory): such
  // calls are handed to it on the UI thread, and their answers go back to the page from there
  // at once, which spares each a delivery thread's wake-up and the answer's trip back. None:
  // every call that does not only start goes to a delivery thread.
  std::function<bool(std::string_view name, std::size_t argument_bytes)> answers_at_once;
  // The pages' files that the scheme serves; none: every page is answered as not found.
  PageFiles page_files;
  // Called on the UI thread when a window is asked to close, before it closes.
  std::function<void(Window&)> on_close_requested;
  // Called on the UI thread when the event loop ends, while the windows still open exist.
  std::function<void()> on_exit;
  // Folders whose files the pages may always read and write through the fs facility, beside
  // the files the user chooses in the dialogs. The desktop program gives none.
  std::vector<std::filesystem::path> file_roots;
  // Answers the updater facility; none: the shell has no updater.
  std::shared_ptr<Updater> updater;
  // The pages' background colour (0xRRGGBB) in the light and in the dark theme. A window is
  // shown in the current theme's colour before its page has drawn, and every page starts
  // with its root element's data-theme set to "light" or "dark", so that its first frame is
  // drawn in the theme and never flashes the other one.
  std::uint32_t light_background = 0xffffff;
  std::uint32_t dark_background = 0x000000;
  // The page the view built ahead for the next window loads in standby (a window marked
  // takes_prepared_page then takes it loaded, and hands it its scripts); none: the view built
  // ahead loads an empty page of the origin, and every window's page starts as it is taken.
  std::string prepared_page;
  // The size of the window that takes that page, at which the page is drawn once, out of sight,
  // before any window takes it.
  Size prepared_page_size{900, 600};
  // Runs on the UI thread as the next window's view is built ahead: what any window's start
  // will want that can be readied then, before it is known which window it is.
  std::function<void()> on_view_ahead;
  // How long after a window is built the next window's view is built ahead.
  std::chrono::milliseconds spare_view_delay{10000};
};

enum class ExitKind { Exit, Restart };

struct ExitRequest {
  ExitKind kind = ExitKind::Exit;
  int code = 0;
};

class GtkApp : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  // Initialises GTK; fails when no display can be opened.
  static Result<std::shared_ptr<GtkApp>, std::string> create(GtkAppOptions options);
  ~GtkApp() override;

  // Runs the event loop on the calling (UI) thread until the last window has been destroyed or
  // a page asked to exit or restart.
  ExitRequest run();
  // Ends the event loop from any thread; on_exit runs first.
  void request_exit(ExitRequest request);
  // Runs `work` on the UI thread (at once when called there) and waits for it.
  void run_on_ui(std::function<void()> work);
  // Calls `on_ready` on the UI thread whenever `fd` becomes readable.
  void watch_fd(int fd, std::function<void()> on_ready);
  // A failure that ends the program, shown where the user sees it (a desktop start shows no
  // standard error stream): the windows are destroyed, then a message window titled `title`
  // with `text` is shown. Call it on the UI thread; it returns once the user has closed it.
  void show_failure(const std::string& title, const std::string& text);

  WindowPtr get_window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;
  Result<WindowPtr, std::string> build_window(WindowConfig config) override;
  Result<void, std::string> emit(std::string_view event, std::string_view payload_json) override;
  Result<void, std::string> emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  void set_theme(Theme theme) override;
  const std::filesystem::path& config_dir() const override;
  StateRegistry& states() override;
  void pump() override;
  void pump_until(const std::function<bool()>& done) override;
  // Whether a page waits in standby for the next window (GtkAppOptions::prepared_page), loaded.
  bool page_prepared();
  // Whether that page has been drawn ahead, out of sight, and let go again.
  bool page_drawn_ahead();

  struct Impl;

 private:
  explicit GtkApp(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessalune::platform

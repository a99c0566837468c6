#pragma once
// Inside the desktop shell: what its three files share. gtk_app.cpp builds and runs windows and
// sends events; gtk_scheme.cpp serves the tessalune: scheme (the bundle and the pages' calls);
// gtk_facilities.cpp lends the plugin table (plugins.hpp) the windows, dialogs, clipboard and
// opener. Not part of the component's contract.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/file_access.hpp"
#include "platform/gtk_app.hpp"
#include "platform/plugins.hpp"

namespace tessalune::platform {

inline constexpr std::string_view gtk_origin = "tessalune://localhost/";

// Gives a realized window's X window the background colour `rgb` (0xRRGGBB), which the X server
// fills it with as soon as it is mapped, before GTK draws anything; nothing on other displays.
void set_native_background(GtkWidget* window, std::uint32_t rgb);

// A launch context for the programs this one opens: they get the environment of the user's
// session, without what this process set for itself and its web processes only.
GAppLaunchContext* launch_context();
// Opens `uri` with the system's default handler, through launch_context().
bool launch_default_for_uri(const std::string& uri, GError** error);

class GtkWindowImpl;
struct PendingCall;

struct GtkApp::Impl : PluginShell {
  static constexpr int delivery_threads = 2;  // synchronous commands run here, off the UI thread

  GtkAppOptions options;
  StateRegistry states;
  std::thread::id ui_thread;
  WebKitWebContext* context = nullptr;
  // Touched only on the UI thread.
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows;
  std::map<WebKitWebView*, std::string> labels_by_view;
  // The views whose web process took the answer extension: large byte answers reach them
  // through shared memory (answer_extension.cpp).
  std::set<WebKitWebView*> shared_answer_views;
  // A web view built ahead, its web process started on an empty page of the origin or on the
  // page prepared for the next window in standby (options.prepared_page), that the next window
  // takes (gtk_app.cpp); none until the first window is on screen. spare_ready: its prepared
  // page has loaded and waits for its window.
  WebKitWebView* spare_view = nullptr;
  bool spare_planned = false;
  bool spare_ready = false;
  // The window out of sight that the prepared page is drawn in once, at a window's size, before
  // any window takes it (gtk_app.cpp, draw_spare_ahead); none once it has been let go.
  // spare_drawn: the page has been drawn there and let go again. spare_holds counts the holds,
  // so that a hold's own time limit never ends a later one.
  GtkWidget* spare_holder = nullptr;
  bool spare_drawn = false;
  unsigned spare_holds = 0;
  std::atomic<std::uint64_t> next_shared_answer{1};
  boost::asio::thread_pool delivery{delivery_threads};
  GMainLoop* loop = nullptr;
  ExitRequest exit_request;
  bool exiting = false;
  gboolean system_prefers_dark = FALSE;
  // The theme the windows are drawn in, resolved from the application's and the system's.
  bool dark = false;
  // The application's theme as it was set, which new pages are handed with their first frame.
  Theme theme = Theme::Auto;
  std::weak_ptr<GtkApp> self;
  // What the fs facility lets pages reach: the start-up folders and the dialogs' answers.
  std::shared_ptr<FileScope> file_scope;

  std::uint32_t background() const { return dark ? options.dark_background : options.light_background; }

  void run_on_ui(std::function<void()> work);
  void post_to_ui(std::function<void()> work);
  void request_exit(ExitRequest request);
  // Serves one request of the tessalune: scheme (gtk_scheme.cpp). UI thread.
  void on_scheme_request(WebKitURISchemeRequest* request);
  // Serves one call the page sent as a script message (gtk_scheme.cpp). UI thread.
  void on_call_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply);
  // The page in standby in the view built ahead said that its frame is drawn (its one message,
  // which is no call): it is let go from the window it was drawn in, a moment later.
  void standby_frame_drawn();
  // The call benchmark's (bench/window/call_bench.cpp), in a program started for a benchmark
  // only: where the script-message calls' time went in this process, summed in ns from the
  // message's arrival to its command's start, to the command's answer, to the reply handed to
  // WebKit; and the bare handler it compares with (gtk_scheme.cpp). UI thread.
  struct CallStages {
    std::atomic<std::int64_t> calls{0}, to_command{0}, in_command{0}, to_reply{0};
  } call_stages;
  void on_bench_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // Hands a call to the plugin table (UI thread) or the program's handler (a delivery thread).
  void dispatch_call(std::string name, std::string label, std::string body, bool raw, std::shared_ptr<PendingCall> pending);
  GtkWidget* widget_of(std::string_view label) const;

  // The plugin table's view of this shell (gtk_facilities.cpp). UI thread.
  bool offers(std::string_view facility) const override;
  std::shared_ptr<App> app() override;
  std::shared_ptr<FileScope> files() override;
  std::shared_ptr<Updater> updater() override;
  void run_blocking(std::function<void()> work) override;
  Result<std::string, std::string> window(const std::string& label, WindowOp op) override;
  void message(const std::string& label, MessageButtons buttons, std::string title, std::string text,
               std::function<void(bool)> done) override;
  void choose(const std::string& label, FileDialog dialog,
              std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void write_clipboard(const std::string& text) override;
  std::optional<std::string> read_clipboard() override;
  Result<void, std::string> open_uri(const std::string& uri) override;
  Result<void, std::string> open_path(const std::string& path) override;
  void set_zoom(double zoom) override;
  void exit(int code, bool restart) override;
};

class GtkWindowImpl : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkApp::Impl* app, std::string label) : app_(app), label_(std::move(label)) {}

  std::string label() const override { return label_; }
  Result<double, std::string> scale_factor() const override;
  Result<Size, std::string> inner_size_physical() const override;
  Result<Position, std::string> outer_position_physical() const override;
  Result<void, std::string> unminimize() override;
  Result<void, std::string> show() override;
  Result<void, std::string> set_focus() override;
  Result<void, std::string> close() override;
  Result<void, std::string> on_destroyed(std::function<void()> listener) override;

  // UI thread only.
  GtkWidget* widget() const { return widget_; }
  WebKitWebView* view() const { return view_; }
  void attach(GtkWidget* widget, WebKitWebView* view) {
    widget_ = widget;
    view_ = view;
  }
  void mark_destroyed();

 private:
  template <class F>
  bool on_widget(F f) const {
    bool ok = false;
    app_->run_on_ui([&] {
      if (widget_ != nullptr) {
        f(widget_);
        ok = true;
      }
    });
    return ok;
  }
  template <class F>
  Result<void, std::string> act(F f);

  GtkApp::Impl* app_;
  std::string label_;
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  mutable std::mutex mutex_;
  bool destroyed_ = false;
  std::vector<std::function<void()>> destroyed_listeners_;
};

}  // namespace tessalune::platform

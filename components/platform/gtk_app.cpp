// The desktop shell's windows: GTK windows with one web view each, built, run and sent events
// here. The tessalune: scheme is served in gtk_scheme.cpp, the plugin facilities in
// gtk_facilities.cpp.
#include "platform/gtk_app.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string_view>

#include <dlfcn.h>
#include <glib-unix.h>

#include "core/process.hpp"
#include "core/stage_log.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/text.hpp"

namespace tessalune::platform {

namespace {

constexpr const char* scheme = "tessalune";

std::string ui_error(std::string_view what) { return "window " + std::string(what); }

// Whether this process turned WebKit's compositing and GTK's GL off for itself and its web
// processes (create()).
bool compositing_set_here = false;
bool gdk_gl_set_here = false;
// Whether this process set how many threads its web processes' garbage collector marks with.
bool gc_markers_set_here = false;

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

}  // namespace

GAppLaunchContext* launch_context() {
  auto* context = g_app_launch_context_new();
  if (compositing_set_here) g_app_launch_context_unsetenv(context, "WEBKIT_DISABLE_COMPOSITING_MODE");
  if (gdk_gl_set_here) g_app_launch_context_unsetenv(context, "GDK_GL");
  if (gc_markers_set_here) g_app_launch_context_unsetenv(context, "JSC_numberOfGCMarkers");
  for (const auto& [name, session_value] : core::helpers_only_variables()) {
    if (session_value) {
      g_app_launch_context_setenv(context, name.c_str(), session_value->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
  return context;
}

bool launch_default_for_uri(const std::string& uri, GError** error) {
  auto* context = launch_context();
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, error);
  g_object_unref(context);
  return launched;
}

Result<double, std::string> GtkWindowImpl::scale_factor() const {
  double s = 0;
  bool ok = on_widget([&](GtkWidget* w) { s = gtk_widget_get_scale_factor(w); });
  if (!ok) return Unexpected(ui_error("is gone"));
  return s > 0 ? s : 1.0;
}

Result<Size, std::string> GtkWindowImpl::inner_size_physical() const {
  Size size;
  bool ok = on_widget([&](GtkWidget* w) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w), &width, &height);
    int s = gtk_widget_get_scale_factor(w);
    size = {double(width) * s, double(height) * s};
  });
  if (!ok) return Unexpected(ui_error("is gone"));
  return size;
}

Result<Position, std::string> GtkWindowImpl::outer_position_physical() const {
  Position pos;
  bool ok = on_widget([&](GtkWidget* w) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w), &x, &y);
    int s = gtk_widget_get_scale_factor(w);
    pos = {double(x) * s, double(y) * s};
  });
  if (!ok) return Unexpected(ui_error("is gone"));
  return pos;
}

template <class F>
Result<void, std::string> GtkWindowImpl::act(F f) {
  if (!on_widget(f)) return Unexpected(ui_error("is gone"));
  return {};
}

Result<void, std::string> GtkWindowImpl::unminimize() {
  return act([](GtkWidget* w) { gtk_window_deiconify(GTK_WINDOW(w)); });
}
Result<void, std::string> GtkWindowImpl::show() {
  return act([](GtkWidget* w) { gtk_widget_show(w); });
}
Result<void, std::string> GtkWindowImpl::set_focus() {
  return act([](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
}
Result<void, std::string> GtkWindowImpl::close() {
  return act([](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); });
}

Result<void, std::string> GtkWindowImpl::on_destroyed(std::function<void()> listener) {
  std::unique_lock lock(mutex_);
  if (destroyed_) {
    lock.unlock();
    listener();
    return {};
  }
  destroyed_listeners_.push_back(std::move(listener));
  return {};
}

void GtkWindowImpl::mark_destroyed() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    destroyed_ = true;
    widget_ = nullptr;
    view_ = nullptr;
    listeners.swap(destroyed_listeners_);
  }
  for (auto& l : listeners) l();
}

void GtkApp::Impl::run_on_ui(std::function<void()> work) {
  if (std::this_thread::get_id() == ui_thread) {
    work();
    return;
  }
  std::promise<void> done;
  auto future = done.get_future();
  post_to_ui([&] {
    work();
    done.set_value();
  });
  future.wait();
}

void GtkApp::Impl::post_to_ui(std::function<void()> work) {
  // Always queued for the UI thread: g_main_context_invoke would run the work on the calling
  // thread whenever that thread can take the context, and WebKit must never see another thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), nullptr);
}

void GtkApp::Impl::request_exit(ExitRequest request) {
  post_to_ui([this, request] {
    if (exiting) return;
    exiting = true;
    exit_request = request;
    if (options.on_exit) options.on_exit();
    if (loop != nullptr) g_main_loop_quit(loop);
  });
}

namespace {

GtkApp::Impl* impl_of(gpointer data) { return static_cast<GtkApp::Impl*>(data); }

void on_scheme(WebKitURISchemeRequest* request, gpointer data) { impl_of(data)->on_scheme_request(request); }

// Links that open elsewhere go to the system's default handler instead of navigating the page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* req = webkit_navigation_action_get_request(nav);
  std::string_view uri = webkit_uri_request_get_uri(req);
  if (uri.starts_with(gtk_origin)) return FALSE;
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.starts_with(s) && webkit_navigation_action_is_user_gesture(nav)) {
      std::string u(uri);
      launch_default_for_uri(u, nullptr);
      break;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

struct WindowSignals {
  GtkApp::Impl* app;
  std::weak_ptr<GtkWindowImpl> window;
  bool minimizable;
  bool maximizable;
};

// The window's close button, or the program asking the window to close. A guarded window's
// page is asked first and the window stays (close_guard.hpp); a page that stopped answering
// cannot hold its window open.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* sig = static_cast<WindowSignals*>(data);
  auto w = sig->window.lock();
  if (!w) return FALSE;
  auto* view = w->view();
  const bool answers = view != nullptr && webkit_web_view_get_is_web_process_responsive(view);
  switch (w->close_guard().request(answers)) {
    case CloseGuard::Step::ask_page:
      if (auto app = sig->app->self.lock()) (void)app->emit_to(w->label(), close_requested_event, "null");
      return TRUE;
    case CloseGuard::Step::already_asked: return TRUE;
    case CloseGuard::Step::close: break;
  }
  if (sig->app->options.on_close_requested) sig->app->options.on_close_requested(*w);
  return FALSE;
}

// A page that loads anew, or whose web process ended, has not guarded its window (yet).
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  if (auto w = static_cast<WindowSignals*>(data)->window.lock()) w->close_guard().guard(false);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  if (auto w = static_cast<WindowSignals*>(data)->window.lock()) w->close_guard().guard(false);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* sig = static_cast<WindowSignals*>(data);
  auto* app = sig->app;
  auto w = sig->window.lock();
  if (!w) return;
  auto label = w->label();
  if (auto* view = w->view()) {
    app->labels_by_view.erase(view);
    app->shared_answer_views.erase(view);
  }
  if (auto it = app->windows.find(label); it != app->windows.end() && it->second == w) {
    app->windows.erase(it);
  }
  w->mark_destroyed();
  if (app->windows.empty()) app->request_exit({ExitKind::Exit, 0});
}

void on_realize(GtkWidget* widget, gpointer data) {
  auto* sig = static_cast<WindowSignals*>(data);
  if (sig->minimizable && sig->maximizable) return;
  // With GDK_FUNC_ALL set, the other bits name the functions taken away.
  int removed = GDK_FUNC_ALL;
  if (!sig->minimizable) removed |= GDK_FUNC_MINIMIZE;
  if (!sig->maximizable) removed |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(removed));
}

void free_signals(gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); }

// The view a call message came from, for its content manager's signal.
struct CallMessageTarget {
  GtkApp::Impl* impl;
  WebKitWebView* view;
};
void free_call_message_target(gpointer data, GClosure*) { delete static_cast<CallMessageTarget*>(data); }
gboolean on_call_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<CallMessageTarget*>(data);
  target->impl->on_call_message(target->view, value, reply);
  return TRUE;
}
gboolean on_bench_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  impl_of(data)->on_bench_message(value, reply);
  return TRUE;
}

// A page's web process says it took the answer extension (answer_extension.cpp).
gboolean on_page_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), "tessalune-answers") != 0) return FALSE;
  impl_of(data)->shared_answer_views.insert(view);
  return TRUE;
}

}  // namespace

GtkApp::GtkApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkApp::~GtkApp() {
  impl_->delivery.join();
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

namespace {

// Run before a page's own scripts: its first frame is drawn in the theme the window has, and the
// page knows the application's theme ("auto" follows the system) without asking for it.
std::string theme_init_script(bool dark, Theme theme) {
  const char* app_theme = theme == Theme::Dark ? "dark" : theme == Theme::Light ? "light" : "auto";
  return std::string("document.documentElement.dataset.theme = \"") + (dark ? "dark" : "light") +
         "\"; document.documentElement.dataset.appTheme = \"" + app_theme + "\";";
}

// Paints a window in the page's background colour, which it shows until its web view is there
// (a window is drawn in the GTK theme's colour by default).
void paint_window_background(GtkWidget* window, std::uint32_t rgb) {
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", static_cast<unsigned>(rgb & 0xffffff));
  auto* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  auto* style = gtk_widget_get_style_context(window);
  // One provider per window, replaced when the theme changes.
  if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(window), "tessalune-background"))) {
    gtk_style_context_remove_provider(style, old);
  }
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_set_data_full(G_OBJECT(window), "tessalune-background", provider, g_object_unref);
}

// Paints a web view in the page's background colour, which it shows until the page draws (a
// web view is white by default).
void paint_view_background(WebKitWebView* view, std::uint32_t rgb) {
  GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
}

void paint_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb) {
  paint_window_background(window, rgb);
  paint_view_background(view, rgb);
}

// Whether the machine has a GPU that processes can draw with (a DRM render node).
bool has_render_node() {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Without a GPU and with compositing off this process never draws with GL: each web process
// draws its page on the processor and hands over the picture. WebKit still sets GL up here
// while the first page loads, on the UI thread and just after starting that page's web
// process, which waits for this thread to answer it; without a GPU that means loading the
// emulated driver with its code generator, about a fifth of a second. GL's loader looks for
// its drivers once per process, at its first call: made here with an empty list of drivers, it
// finds none, and WebKit goes on without GL in this process. The list is gone again before any
// process is started, so the web processes (which cannot start without GL) and the programs
// this one opens find their drivers as always.
void leave_gl_to_web_processes() {
  constexpr const char* vendor_files = "__EGL_VENDOR_LIBRARY_FILENAMES";
  // A driver the user chose is theirs to keep; a GL library WebKit does not link is never asked.
  if (std::getenv(vendor_files) != nullptr || std::getenv("__EGL_VENDOR_LIBRARY_DIRS") != nullptr) return;
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void*, int);
  if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) {
    constexpr int egl_extensions = 0x3055;
    ::setenv(vendor_files, "", 1);
    query(nullptr, egl_extensions);  // EGL_NO_DISPLAY: the loader's first call, which reads the list
    ::unsetenv(vendor_files);
  }
  ::dlclose(egl);
}

// WebKit's processes load first the library that binds the most symbols as they start (its
// speech voice, cmake/Dependencies.cmake), and reach main 20-25 ms sooner. The libraries the
// user's session preloads stay ahead of it, and the programs this one starts get the session's
// list (core::set_for_helpers_only). Only where this process has the library loaded as WebKit's:
// a web process never looks for one that is not there.
void preload_first_in_web_processes() {
#ifdef TESSALUNE_WEBKIT_FIRST_LIBRARY
  constexpr std::string_view first = TESSALUNE_WEBKIT_FIRST_LIBRARY;
  void* loaded = ::dlopen(TESSALUNE_WEBKIT_FIRST_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
  if (loaded == nullptr) return;
  ::dlclose(loaded);
  // The session's list as it was, or without this library where it lists it: a program that
  // restarted itself after an update inherits the list made here.
  const char* preload = std::getenv("LD_PRELOAD");
  std::string session = preload != nullptr ? preload : "";
  std::string without;
  bool listed = false;
  for (std::string_view rest = session; !rest.empty();) {
    const auto end = std::min(rest.find_first_of(" :"), rest.size());
    const auto item = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (item.empty()) continue;
    if (item == first) {
      listed = true;
      continue;
    }
    if (!without.empty()) without += ' ';
    without += item;
  }
  if (listed) session = without;
  core::set_for_helpers_only("LD_PRELOAD", session.empty() ? std::nullopt : std::optional(session));
  ::setenv("LD_PRELOAD", (session.empty() ? std::string(first) : session + ' ' + std::string(first)).c_str(), 1);
#endif
}

}  // namespace

Result<std::shared_ptr<GtkApp>, std::string> GtkApp::create(GtkAppOptions options) {
  // Without a GPU, GL is emulated on the processor: setting it up in this process and in
  // every web process costs a few hundred milliseconds of start-up, and WebKit's own
  // processor drawing is as fast. Set before WebKit starts, so its processes inherit it; a
  // value the user set is kept, and the programs this one opens never see ours.
  //
  // GTK itself would load the same emulated GL at start-up to pick its visuals, which this
  // process never draws with then, and neither do the web processes, which start GTK too
  // (WebKit draws with GL of its own there): they would each load the emulated driver a
  // second time before their page could start, about a tenth of a second. So GTK's GL stays
  // off in the environment they inherit; the programs this one opens (a browser, a file
  // manager) are started without it and still get their GL (launch_context()).
  const bool no_gpu = !has_render_node();
  compositing_set_here = no_gpu && std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") == nullptr;
  if (compositing_set_here) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  gdk_gl_set_here = no_gpu && std::getenv("GDK_GL") == nullptr;
  if (gdk_gl_set_here) ::setenv("GDK_GL", "disable", 1);
  const char* compositing_off = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (no_gpu && compositing_off != nullptr && std::string_view(compositing_off) != "0") leave_gl_to_web_processes();
  // A web process's garbage collector marks with the page's thread and one helper rather than a
  // helper per core: the collection that a large answer's memory starts stops the page's thread
  // until every helper has had a core, and on a busy machine (a load of 5-6) that frame took
  // 50-60 ms for a million rows, against 26-38 ms with one helper, the answer as fast.
  // Set before WebKit starts, as above; a value the user set is kept, and the programs this
  // one opens never see ours.
  gc_markers_set_here = std::getenv("JSC_numberOfGCMarkers") == nullptr;
  if (gc_markers_set_here) ::setenv("JSC_numberOfGCMarkers", "2", 1);
  // As above, before WebKit starts a process.
  preload_first_in_web_processes();
  if (!gtk_init_check(nullptr, nullptr)) return Unexpected<std::string>("cannot open the display");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->ui_thread = std::this_thread::get_id();
  impl->file_scope = std::make_shared<FileScope>(impl->options.file_roots);
  // Commands that write what the user chose (a streamed export) ask the same scope.
  impl->states.manage(impl->file_scope);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  if (auto* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &impl->system_prefers_dark, nullptr);
  }
  impl->dark = impl->system_prefers_dark;
  impl->context = webkit_web_context_get_default();
  // The answer extension lies beside the program; without it every answer takes the scheme.
  std::error_code ec;
  auto extensions = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "web-extensions";
  if (!ec && std::filesystem::exists(extensions / "libtessalune_answers.so", ec)) {
    webkit_web_context_set_web_extensions_directory(impl->context, extensions.c_str());
  }
  webkit_web_context_register_uri_scheme(impl->context, scheme, on_scheme, impl.get(), nullptr);
  auto* security = webkit_web_context_get_security_manager(impl->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  std::shared_ptr<GtkApp> app(new GtkApp(std::move(impl)));
  app->impl_->self = app;
  return app;
}

ExitRequest GtkApp::run() {
  g_main_loop_run(impl_->loop);
  return impl_->exit_request;
}

void GtkApp::request_exit(ExitRequest request) { impl_->request_exit(request); }

void GtkApp::run_on_ui(std::function<void()> work) { impl_->run_on_ui(std::move(work)); }

void GtkApp::watch_fd(int fd, std::function<void()> on_ready) {
  auto* cb = new std::function<void()>(std::move(on_ready));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      cb, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WindowPtr GtkApp::get_window(std::string_view label) {
  WindowPtr found;
  impl_->run_on_ui([&] {
    if (auto it = impl_->windows.find(label); it != impl_->windows.end()) found = it->second;
  });
  return found;
}

std::vector<WindowPtr> GtkApp::windows() {
  std::vector<WindowPtr> all;
  impl_->run_on_ui([&] {
    for (auto& [label, w] : impl_->windows) all.push_back(w);
  });
  return all;
}

namespace {

// The run-to-rows benchmark hands its statement to the pages (bench/window); none outside one.
std::string bench_init_script() {
  const char* bench = std::getenv("TESSALUNE_BENCH");
  if (bench == nullptr) return {};
  return "window.__TESSALUNE_BENCH__ = JSON.parse(" + js_string_literal(bench) + ");";
}

void add_init_scripts(WebKitUserContentManager* content, const std::vector<const std::string*>& sources) {
  for (const auto* source : sources) {
    if (source->empty()) continue;
    auto* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

// A web view of the program's context with a content manager of its own, holding a reference
// of its own (no container has it yet). The page's calls come as script messages from its first
// load (gtk_scheme.cpp), answered only once a window holds the view; the answer extension's hello
// is heard from the start.
WebKitWebView* new_view(GtkApp::Impl& impl) {
  auto* content = webkit_user_content_manager_new();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_ref_sink(view);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), &impl);
  g_signal_connect_data(content, "script-message-with-reply-received::tessalune", G_CALLBACK(on_call_message),
                        new CallMessageTarget{&impl, view}, free_call_message_target, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tessalune", nullptr);
  if (std::getenv("TESSALUNE_BENCH") != nullptr) {
    g_signal_connect(content, "script-message-with-reply-received::tessalunebench", G_CALLBACK(on_bench_message), &impl);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tessalunebench", nullptr);
  }
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The benchmark reads the pages' stage marks from the console.
  if (core::stage_log_on()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  return view;
}

// The view a window takes: the one built ahead, or a new one; the caller owns one reference.
// `standby`: the view holds the window's page loaded in standby, which the window hands its
// scripts to instead of loading it. A view built ahead has its scripts taken away either way: a
// window adds its own.
struct TakenView {
  WebKitWebView* view;
  bool standby;
};
// Whether the view built ahead holds `config`'s page loaded in standby, for it to take.
bool prepared_page_waits(const GtkApp::Impl& impl, const WindowConfig& config) {
  return impl.spare_view != nullptr && impl.spare_ready && config.takes_prepared_page &&
         config.page == impl.options.prepared_page;
}
// The window out of sight lets the prepared page's view go (the view stays the program's).
void release_spare_holder(GtkApp::Impl& impl) {
  GtkWidget* holder = std::exchange(impl.spare_holder, nullptr);
  if (holder == nullptr) return;
  if (impl.spare_view != nullptr && gtk_widget_get_parent(GTK_WIDGET(impl.spare_view)) == holder) {
    gtk_container_remove(GTK_CONTAINER(holder), GTK_WIDGET(impl.spare_view));
    gtk_widget_set_size_request(GTK_WIDGET(impl.spare_view), -1, -1);
    impl.spare_drawn = true;
  }
  gtk_widget_destroy(holder);
}

TakenView take_spare_view(GtkApp::Impl& impl, const WindowConfig& config) {
  const bool standby = prepared_page_waits(impl, config);
  // Taken while it is still being drawn out of sight: the window takes it from there.
  release_spare_holder(impl);
  auto* spare = std::exchange(impl.spare_view, nullptr);
  impl.spare_ready = false;
  impl.spare_drawn = false;
  if (spare == nullptr) return {new_view(impl), false};
  webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(spare));
  return {spare, standby};
}

// The view built ahead is let go (its web process ends with it). Its last reference goes once
// the loop turns: a view let go inside one of its own signals (its web process ended) must
// outlive that signal's emission.
void drop_spare_view(GtkApp::Impl& impl) {
  release_spare_holder(impl);
  auto* view = std::exchange(impl.spare_view, nullptr);
  impl.spare_ready = false;
  impl.spare_drawn = false;
  if (view == nullptr) return;
  impl.shared_answer_views.erase(view);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer v) -> gboolean {
        g_object_unref(v);
        return G_SOURCE_REMOVE;
      },
      view, nullptr);
}

void plan_spare_view(GtkApp::Impl& impl);

// A page prepared in standby has read what it starts with (the theme it was handed, the
// language, the settings) when it loaded: once any of that may have changed, it is let go, and
// another is prepared a while later. A spare view on an empty page has read nothing and stays.
void drop_prepared_page(GtkApp::Impl& impl) {
  if (impl.spare_view == nullptr || impl.options.prepared_page.empty()) return;
  drop_spare_view(impl);
  plan_spare_view(impl);
}

// Ends hold number `hold` of the prepared page out of sight, `after` from now, unless it ended.
void release_spare_holder_after(GtkApp::Impl& impl, std::chrono::milliseconds after) {
  struct Release {
    GtkApp::Impl* impl;
    unsigned hold;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(after.count()),
      +[](gpointer data) -> gboolean {
        const auto* r = static_cast<const Release*>(data);
        if (r->impl->spare_holds == r->hold) release_spare_holder(*r->impl);
        return G_SOURCE_REMOVE;
      },
      new Release{&impl, impl.spare_holds}, +[](gpointer data) { delete static_cast<Release*>(data); });
}

// A page that has never been drawn is drawn for the first time in the frame its window first
// shows: its styles resolved and its glyphs and icons rasterised for the first time there, which
// put a woken window's first frame about 10 ms later, and everything the window then draws (its
// connected frame, its tree) behind it. The page prepared in standby is drawn once ahead, at
// its window's size, in a window that is never on screen; once it says its frame is drawn (or,
// at the latest, a while after its load) the view is let go again, as it was, so that the
// window that takes it builds around it as it always did.
constexpr std::chrono::milliseconds drawn_ahead_settle{100}, drawn_ahead_limit{3000};
void draw_spare_ahead(GtkApp::Impl& impl) {
  auto* view = GTK_WIDGET(impl.spare_view);
  if (view == nullptr || impl.spare_holder != nullptr || gtk_widget_get_parent(view) != nullptr) return;
  const int width = std::max(1, static_cast<int>(impl.options.prepared_page_size.width + 0.5));
  const int height = std::max(1, static_cast<int>(impl.options.prepared_page_size.height + 0.5));
  GtkWidget* holder = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(holder), width, height);
  gtk_widget_set_size_request(view, width, height);
  gtk_container_add(GTK_CONTAINER(holder), view);
  gtk_widget_show_all(holder);
  impl.spare_holder = holder;
  ++impl.spare_holds;
  release_spare_holder_after(impl, drawn_ahead_limit);
}

// The standby page waits for its window once it has loaded (one that failed to load has no
// start to hand over, and its window loads the page anew: wake_prepared_page); one whose web
// process ended while it waited is not kept.
void on_spare_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = impl_of(data);
  if (event != WEBKIT_LOAD_FINISHED || impl->spare_view != view) return;
  impl->spare_ready = true;
  draw_spare_ahead(*impl);
}
void on_spare_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* impl = impl_of(data);
  if (impl->spare_view == view) drop_spare_view(*impl);
}

// Builds the next window's view ahead, once, a while after a window was built (past that
// window's own start, which a second web process starting beside it would slow down). With a
// page to prepare, the view loads it in standby: its scripts are read, parsed and run, and it
// waits for a window to hand it its own (startWhenTaken, frontend/src/database/standby.ts);
// otherwise an empty page of the origin is loaded, so the window's page that follows is a
// navigation within the origin, in the same process.
void plan_spare_view(GtkApp::Impl& impl) {
  if (impl.spare_view != nullptr || impl.spare_planned) return;
  impl.spare_planned = true;
  const auto delay = std::max<std::chrono::milliseconds::rep>(0, impl.options.spare_view_delay.count());
  g_timeout_add(
      static_cast<guint>(delay),
      +[](gpointer data) -> gboolean {
        auto* impl = impl_of(data);
        impl->spare_planned = false;
        if (impl->exiting || impl->spare_view != nullptr || impl->windows.empty()) return G_SOURCE_REMOVE;
        auto* view = new_view(*impl);
        if (impl->options.on_view_ahead) impl->options.on_view_ahead();
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_spare_terminated), impl);
        impl->spare_view = view;
        impl->spare_ready = false;
        if (impl->options.prepared_page.empty()) {
          webkit_web_view_load_html(view, "", std::string(gtk_origin).c_str());
          return G_SOURCE_REMOVE;
        }
        auto theme_script = theme_init_script(impl->dark, impl->theme);
        const std::string standby = "window.__TESSALUNE_STANDBY__ = true;";
        const auto bench = bench_init_script();
        add_init_scripts(webkit_web_view_get_user_content_manager(view), {&standby, &theme_script, &bench});
        paint_view_background(view, impl->background());
        g_signal_connect(view, "load-changed", G_CALLBACK(on_spare_loaded), impl);
        webkit_web_view_load_uri(view, (std::string(gtk_origin) + impl->options.prepared_page).c_str());
        return G_SOURCE_REMOVE;
      },
      &impl);
}

// Hands the page waiting in standby its window's scripts and starts it. One that cannot take
// them (its web process ended meanwhile, its scripts never ran) loads the window's page as any
// window does, with the same scripts at its start.
void wake_prepared_page(GtkApp::Impl& impl, WebKitWebView* view, const std::vector<const std::string*>& scripts,
                        std::string uri) {
  std::string handover = "(() => { const wake = window.__TESSALUNE_WAKE__; if (typeof wake !== 'function') return false;\n";
  for (const auto* source : scripts) {
    if (source->empty()) continue;
    handover += "{ " + *source + "\n}\n";
  }
  handover += "return wake() === true; })()";
  struct Wake {
    GtkApp::Impl* impl;
    std::string uri;
  };
  webkit_web_view_evaluate_javascript(
      view, handover.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Wake> wake(static_cast<Wake*>(data));
        auto* view = WEBKIT_WEB_VIEW(source);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
        const bool woke = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        if (woke || !wake->impl->labels_by_view.contains(view)) return;
        webkit_web_view_load_uri(view, wake->uri.c_str());
      },
      new Wake{&impl, std::move(uri)});
}

}  // namespace

Result<WindowPtr, std::string> GtkApp::build_window(WindowConfig config) {
  Result<WindowPtr, std::string> result = Unexpected<std::string>("not built");
  impl_->run_on_ui([&] {
    auto* impl = impl_.get();
    if (impl->windows.contains(config.label)) {
      result = Unexpected("a window with the label `" + config.label + "` already exists");
      return;
    }
    const auto theme_script = theme_init_script(impl->dark, impl->theme);
    std::vector<const std::string*> scripts{&theme_script};
    for (auto& source : config.init_scripts) scripts.push_back(&source);
    const auto bench_script = bench_init_script();
    scripts.push_back(&bench_script);
    const std::string uri = std::string(gtk_origin) + config.page;
    // A view built ahead has its web process running already, and may hold the window's page
    // loaded in standby: the page starts that much sooner.
    const auto take_view = [&] {
      auto taken = take_spare_view(*impl, config);
      add_init_scripts(webkit_web_view_get_user_content_manager(taken.view), scripts);
      return taken;
    };
    // The page in standby is woken before the window is built and shown: its start runs in its
    // web process while this thread builds the window, and its first calls are in when the
    // window is on screen (they are answered once this turn of the loop is over, the window
    // holding the view). Otherwise the view is taken after the window is shown (below).
    std::optional<TakenView> taken;
    if (prepared_page_waits(*impl, config)) {
      taken = take_view();
      impl->labels_by_view.emplace(taken->view, config.label);
      wake_prepared_page(*impl, taken->view, scripts, uri);
    }

    auto window = std::make_shared<GtkWindowImpl>(impl, config.label);
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), config.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(w), config.decorations);
    gtk_window_set_resizable(GTK_WINDOW(w), config.resizable);
    gtk_window_set_default_size(GTK_WINDOW(w), static_cast<int>(config.inner_size.width + 0.5),
                                static_cast<int>(config.inner_size.height + 0.5));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_inner_size.width + 0.5);
    hints.min_height = static_cast<int>(config.min_inner_size.height + 0.5);
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config.position) {
      gtk_window_move(GTK_WINDOW(w), static_cast<int>(config.position->x), static_cast<int>(config.position->y));
    }

    auto* sig = new WindowSignals{impl, window, config.minimizable, config.maximizable};
    g_signal_connect_data(w, "delete-event", G_CALLBACK(on_delete), sig, free_signals, GConnectFlags(0));
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), sig);
    g_signal_connect(w, "realize", G_CALLBACK(on_realize), sig);
    paint_window_background(w, impl->background());
    // The window goes on screen before its web view is built: starting a page's processes keeps
    // this thread busy for a good part of a second (more without a GPU, where WebKit loads the
    // emulated GL driver), and until then the window would not be seen at all. The X server
    // fills it with the theme's colour at once; GTK draws the same colour when the loop turns.
    if (config.visible) {
      gtk_widget_realize(w);
      set_native_background(w, impl->background());
      gtk_widget_show(w);
      gdk_display_flush(gtk_widget_get_display(w));
    }

    if (!taken) taken = take_view();
    auto [view, standby] = *taken;
    paint_view_background(view, impl->background());
    // A page of its own starts loading before its view goes into the window: putting the view
    // there realizes and sizes it, a few milliseconds the page's web process, started by the
    // load, spends starting instead. Nothing of the load reaches this thread before it is done
    // here (its scheme requests and signals come once the loop turns), and by then the view is
    // in its window, sized and focused.
    if (!standby) webkit_web_view_load_uri(view, uri.c_str());
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    g_object_unref(view);  // the window holds it now
    gtk_widget_show(GTK_WIDGET(view));
    // The view is the window's one place for keys. It comes after the window was shown, when GTK
    // had no child to give the focus to, so without this the keys went nowhere until a Tab.
    gtk_widget_grab_focus(GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // The signals' data belongs to the window, which outlives its view.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), sig);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), sig);
    // The native title follows the page's title (a database window names its active tab and its
    // connection there), so windows can be told apart in the task bar and the window switcher.
    // The view lives inside the window, so the window outlives every notification.
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                       const char* title = webkit_web_view_get_title(v);
                       if (title && *title) gtk_window_set_title(GTK_WINDOW(data), title);
                     }),
                     w);

    window->attach(w, view);
    impl->windows.emplace(config.label, window);
    if (!standby) impl->labels_by_view.emplace(view, config.label);
    plan_spare_view(*impl);
    result = window;
  });
  return result;
}

namespace {

// Hands an event to the page of the window `label`, or of every window when none, through
// the page runtime's event entry.
Result<void, std::string> send_event(GtkApp::Impl& impl, std::optional<std::string_view> label, std::string_view event,
                                     std::string_view payload_json) {
  if (!valid_event_name(event)) return Unexpected(invalid_event_name(event));
  auto script =
      "window.__TESSALUNE_EVENT__&&window.__TESSALUNE_EVENT__(" + json_string(event) + "," + std::string(payload_json) + ");";
  impl.run_on_ui([&] {
    // What every window hears, the page waiting for the next one would have had to hear too.
    if (!label) drop_prepared_page(impl);
    for (auto& [l, w] : impl.windows) {
      if (label && l != *label) continue;
      if (auto* view = w->view()) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
  });
  return {};
}

}  // namespace

Result<void, std::string> GtkApp::emit(std::string_view event, std::string_view payload_json) {
  return send_event(*impl_, std::nullopt, event, payload_json);
}

Result<void, std::string> GtkApp::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  return send_event(*impl_, label, event, payload_json);
}

void GtkApp::set_theme(Theme theme) {
  impl_->run_on_ui([&] {
    auto* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gboolean dark = theme == Theme::Dark ? TRUE : theme == Theme::Light ? FALSE : impl_->system_prefers_dark;
    // Setting GTK's preference makes it load its theme again (12-20 ms), even to the value it
    // has, so that one is not set again. Before the first window it waits for the loop's first
    // turn, after the first page's processes have started, and still comes before anything of
    // GTK's is drawn.
    auto apply = +[](gpointer d) -> gboolean {
      auto* s = gtk_settings_get_default();
      gboolean now = FALSE;
      g_object_get(s, "gtk-application-prefer-dark-theme", &now, nullptr);
      if (now != GPOINTER_TO_INT(d)) g_object_set(s, "gtk-application-prefer-dark-theme", GPOINTER_TO_INT(d), nullptr);
      return G_SOURCE_REMOVE;
    };
    if (impl_->windows.empty())
      g_idle_add_full(G_PRIORITY_HIGH, apply, GINT_TO_POINTER(dark), nullptr);
    else
      apply(GINT_TO_POINTER(dark));
    impl_->dark = dark;
    impl_->theme = theme;
    drop_prepared_page(*impl_);
    for (auto& [label, win] : impl_->windows) {
      if (auto* view = win->view()) {
        auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        paint_background(toplevel, view, impl_->background());
        set_native_background(toplevel, impl_->background());
      }
    }
  });
}

const std::filesystem::path& GtkApp::config_dir() const { return impl_->options.config_dir; }

StateRegistry& GtkApp::states() { return impl_->states; }

bool GtkApp::page_prepared() {
  bool prepared = false;
  impl_->run_on_ui([&] { prepared = impl_->spare_view != nullptr && impl_->spare_ready; });
  return prepared;
}

bool GtkApp::page_drawn_ahead() {
  bool drawn = false;
  impl_->run_on_ui([&] { drawn = impl_->spare_view != nullptr && impl_->spare_ready && impl_->spare_drawn; });
  return drawn;
}

void GtkApp::Impl::standby_frame_drawn() {
  if (spare_holder != nullptr) release_spare_holder_after(*this, drawn_ahead_settle);
}

void GtkApp::pump() {
  if (std::this_thread::get_id() != impl_->ui_thread) return;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void GtkApp::pump_until(const std::function<bool()>& done) {
  if (std::this_thread::get_id() != impl_->ui_thread) {
    App::pump_until(done);
    return;
  }
  // Work posted from another thread wakes the loop at once; the tick only bounds how late a
  // `done` that no posted work announces is seen.
  const guint tick = g_timeout_add(
      5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

}  // namespace tessalune::platform

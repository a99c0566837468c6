#include "platform/gtk_app.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "json/value.hpp"
#include "core/runtime.hpp"
#include "platform/file_access.hpp"
#include "platform/updater.hpp"
#include "platform/text.hpp"
#include "platform/uri.hpp"
#include "tools/bundle/assets.hpp"

namespace tessalune::platform {

namespace {

constexpr const char* scheme = "tessalune";
constexpr std::string_view origin = "tessalune://localhost/";
constexpr std::size_t max_ipc_body = std::size_t{256} << 20;  // larger page calls are refused
constexpr int delivery_threads = 2;                           // synchronous commands run here, off the UI thread

std::string ui_error(std::string_view what) { return "window " + std::string(what); }

}  // namespace

class GtkWindowImpl;

struct GtkApp::Impl {
  GtkAppOptions options;
  StateRegistry states;
  std::thread::id ui_thread;
  WebKitWebContext* context = nullptr;
  // Touched only on the UI thread.
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows;
  std::map<WebKitWebView*, std::string> labels_by_view;
  boost::asio::thread_pool delivery{delivery_threads};
  GMainLoop* loop = nullptr;
  ExitRequest exit;
  bool exiting = false;
  gboolean system_prefers_dark = FALSE;
  // The theme the windows are drawn in, resolved from the application's and the system's.
  bool dark = false;
  std::weak_ptr<GtkApp> self;
  // What the fs facility lets pages reach: the start-up folders and the dialogs' answers.
  std::shared_ptr<FileScope> files;

  std::uint32_t background() const { return dark ? options.dark_background : options.light_background; }
  void run_on_ui(std::function<void()> work);
  void post_to_ui(std::function<void()> work);
  void request_exit(ExitRequest request);
  void on_scheme_request(WebKitURISchemeRequest* request);
  void handle_plugin(std::string_view name, const std::string& label, const std::string& body, WebKitURISchemeRequest* request);
};

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  return G_SOURCE_REMOVE;
}

// Answers a scheme request with a status, a content type and a body. UI thread only.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Set here as well: the headers given to the response are the ones the page's fetch sees,
  // and the page tells bytes from JSON by this type.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_reply(WebKitURISchemeRequest* request, const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Json: finish(request, 200, "application/json", reply.body); break;
    case Reply::Kind::Bytes: finish(request, 200, "application/octet-stream", reply.body); break;
    case Reply::Kind::Failure: finish(request, 400, "application/json", reply.body); break;
  }
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  char buf[65536];
  for (;;) {
    gsize n = 0;
    if (!g_input_stream_read_all(stream, buf, sizeof buf, &n, nullptr, nullptr)) {
      g_object_unref(stream);
      return std::nullopt;
    }
    body.append(buf, n);
    if (body.size() > max_ipc_body) {
      g_object_unref(stream);
      return std::nullopt;
    }
    if (n < sizeof buf) break;
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

class GtkWindowImpl : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkApp::Impl* app, std::string label) : app_(app), label_(std::move(label)) {}

  std::string label() const override { return label_; }

  Result<double, std::string> scale_factor() const override {
    double s = 0;
    bool ok = on_widget([&](GtkWidget* w) { s = gtk_widget_get_scale_factor(w); });
    if (!ok) return Unexpected(ui_error("is gone"));
    return s > 0 ? s : 1.0;
  }

  Result<Size, std::string> inner_size_physical() const override {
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

  Result<Position, std::string> outer_position_physical() const override {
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

  Result<void, std::string> unminimize() override {
    return act([](GtkWidget* w) { gtk_window_deiconify(GTK_WINDOW(w)); });
  }
  Result<void, std::string> show() override {
    return act([](GtkWidget* w) { gtk_widget_show(w); });
  }
  Result<void, std::string> set_focus() override {
    return act([](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
  }
  Result<void, std::string> close() override {
    return act([](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); });
  }

  Result<void, std::string> on_destroyed(std::function<void()> listener) override {
    std::unique_lock lock(mutex_);
    if (destroyed_) {
      lock.unlock();
      listener();
      return {};
    }
    destroyed_listeners_.push_back(std::move(listener));
    return {};
  }

  // UI thread only.
  GtkWidget* widget() const { return widget_; }
  WebKitWebView* view() const { return view_; }
  void attach(GtkWidget* widget, WebKitWebView* view) {
    widget_ = widget;
    view_ = view;
  }
  void mark_destroyed() {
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
  Result<void, std::string> act(F f) {
    if (!on_widget(f)) return Unexpected(ui_error("is gone"));
    return {};
  }

  GtkApp::Impl* app_;
  std::string label_;
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
  mutable std::mutex mutex_;
  bool destroyed_ = false;
  std::vector<std::function<void()>> destroyed_listeners_;
};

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
    exit = request;
    if (options.on_exit) options.on_exit();
    if (loop != nullptr) g_main_loop_quit(loop);
  });
}

// One page call in flight. Answered once from any thread; the request is finished on the UI
// thread. A call that nobody answered is finished with an error when the last holder lets go,
// so a page never waits forever.
struct PendingRequest {
  PendingRequest(GtkApp::Impl* app, WebKitURISchemeRequest* request) : app(app), request(request) { g_object_ref(request); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (!answered.exchange(true)) {
      send([](WebKitURISchemeRequest* r) { finish(r, 500, "application/json", json_string("the call was dropped unanswered")); });
    } else {
      // The finishing closure holds its own reference.
    }
    auto* r = request;
    app->post_to_ui([r] { g_object_unref(r); });
  }
  void answer(Reply reply) {
    if (answered.exchange(true)) return;
    send([reply = std::move(reply)](WebKitURISchemeRequest* r) { finish_reply(r, reply); });
  }
  void answer_status(int status, std::string type, std::string body) {
    if (answered.exchange(true)) return;
    send([=](WebKitURISchemeRequest* r) { finish(r, status, type, body); });
  }
  template <class F>
  void send(F f) {
    auto* r = request;
    g_object_ref(r);
    app->post_to_ui([r, f = std::move(f)] {
      f(r);
      g_object_unref(r);
    });
  }

  GtkApp::Impl* app;
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
};

namespace {

// One updater call, answered when its work on the run time is done.
Task<void> answer_updater_call(std::shared_ptr<Updater> updater, std::string command, ProgressSink progress,
                               std::shared_ptr<PendingRequest> pending) {
  auto operation = command.substr(std::string_view("plugin:updater|").size());
  auto reply = co_await updater->call(std::move(operation), std::move(progress));
  if (reply) {
    pending->answer(std::move(*reply));
  } else {
    pending->answer_status(404, "text/plain; charset=utf-8", command_not_found(command));
  }
}

}  // namespace

void GtkApp::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(origin)) {
    finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  auto path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));

  if (path.starts_with("ipc/")) {
    std::string method =
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "";
    if (method != "POST") {
      finish(request, 405, "text/plain; charset=utf-8", "commands are called with POST");
      return;
    }
    auto name = percent_decode(path.substr(4));
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto label_it = labels_by_view.find(view);
    std::string label = label_it == labels_by_view.end() ? std::string() : label_it->second;
    if (!name) {
      finish(request, 400, "application/json", json_string("malformed command name"));
      return;
    }
    auto body = read_body(request);
    if (!body) {
      finish(request, 413, "application/json", json_string("the call's arguments are too large"));
      return;
    }
    if (name->starts_with("plugin:")) {
      handle_plugin(*name, label, *body, request);
      return;
    }
    const char* type = nullptr;
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      type = soup_message_headers_get_one(headers, "Content-Type");
    }
    bool raw = type != nullptr && std::string_view(type).starts_with("application/octet-stream");

    auto pending = std::make_shared<PendingRequest>(this, request);
    Responder responder = [pending](Reply reply) { pending->answer(std::move(reply)); };
    CommandCall call{*name, std::move(*body), raw, label, self.lock(), std::move(responder)};
    boost::asio::post(delivery, [this, call = std::move(call), pending]() mutable {
      std::string command = call.name;
      bool taken = options.handler && options.handler(std::move(call));
      if (!taken) pending->answer_status(404, "text/plain; charset=utf-8", command_not_found(command));
    });
    return;
  }

  auto* asset = bundle::find("/" + std::string(path));
  if (asset == nullptr) {
    finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  auto bytes = bundle::decompress(*asset);
  if (!bytes) {
    finish(request, 500, "text/plain; charset=utf-8", "damaged bundle entry");
    return;
  }
  finish(request, 200, asset->mime, std::move(*bytes));
}

}  // namespace tessalune::platform

namespace tessalune::platform {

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
  if (uri.starts_with(origin)) return FALSE;
  for (std::string_view s : {"http:", "https:", "mailto:", "tel:"}) {
    if (uri.starts_with(s) && webkit_navigation_action_is_user_gesture(nav)) {
      std::string u(uri);
      g_app_info_launch_default_for_uri(u.c_str(), nullptr, nullptr);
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

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* sig = static_cast<WindowSignals*>(data);
  if (auto w = sig->window.lock(); w && sig->app->options.on_close_requested) {
    sig->app->options.on_close_requested(*w);
  }
  return FALSE;  // the close is never prevented
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* sig = static_cast<WindowSignals*>(data);
  auto* app = sig->app;
  auto w = sig->window.lock();
  if (!w) return;
  auto label = w->label();
  if (auto* view = w->view()) app->labels_by_view.erase(view);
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

}  // namespace

void GtkApp::Impl::handle_plugin(std::string_view name, const std::string& label, const std::string& body,
                                 WebKitURISchemeRequest* request) {
  auto it = windows.find(label);
  GtkWidget* w = it == windows.end() ? nullptr : it->second->widget();
  auto ok = [&] { finish(request, 200, "application/json", "null"); };
  auto boolean = [&](bool v) { finish(request, 200, "application/json", v ? "true" : "false"); };
  auto fail = [&](std::string_view text) { finish(request, 400, "application/json", json_string(text)); };
  auto parsed = json::parse_value(body.empty() ? std::string_view("{}") : std::string_view(body));
  const json::Value empty_object{json::Value::Object{}};
  const json::Value& args = parsed ? *parsed : empty_object;
  auto text_arg = [&](std::string_view key) -> std::optional<std::string> {
    auto* v = args.find(key);
    if (v == nullptr || v->type() != json::Type::string) return std::nullopt;
    return v->as_string();
  };
  auto payload_arg = [&]() -> std::string {
    auto* v = args.find("payload");
    return v == nullptr ? std::string("null") : json::to_text(*v);
  };

  if (name.starts_with("plugin:fs|")) {
    // File work blocks: it runs on a delivery thread, never on the UI thread.
    auto pending = std::make_shared<PendingRequest>(this, request);
    boost::asio::post(delivery, [pending, scope = files, command = std::string(name), body] {
      auto operation = std::string_view(command).substr(std::string_view("plugin:fs|").size());
      if (auto reply = file_facility_call(operation, body, *scope)) {
        pending->answer(std::move(*reply));
      } else {
        pending->answer_status(404, "text/plain; charset=utf-8", command_not_found(command));
      }
    });
    return;
  }
  if (name.starts_with("plugin:updater|") && options.updater) {
    auto pending = std::make_shared<PendingRequest>(this, request);
    // Progress goes to the window that asked, for as long as the shell is there.
    ProgressSink progress = [weak = self, label](std::string payload) {
      if (auto app = weak.lock()) (void)app->emit_to(label, update_progress_event, payload);
    };
    core::spawn(options.updater->executor(),
                answer_updater_call(options.updater, std::string(name), std::move(progress), std::move(pending)));
    return;
  }
  if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
    auto event = text_arg("event");
    if (!event || !valid_event_name(*event)) return fail("invalid event name");
    auto script = "window.__TESSALUNE_EVENT__&&window.__TESSALUNE_EVENT__(" + json_string(*event) + "," + payload_arg() + ");";
    auto target = name == "plugin:event|emit_to" ? text_arg("target") : std::nullopt;
    if (name == "plugin:event|emit_to" && !target) return fail("emit_to needs a target window label");
    for (auto& [l, win] : windows) {
      if (target && l != *target) continue;
      if (auto* view = win->view()) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return ok();
  }
  if (name.starts_with("plugin:dialog|")) {
    auto op = name.substr(std::string_view("plugin:dialog|").size());
    GtkWindow* parent = w ? GTK_WINDOW(w) : nullptr;
    auto title = text_arg("title").value_or("Tessalune");
    auto flag = [&](std::string_view key) {
      auto* v = args.find(key);
      return v != nullptr && v->type() == json::Type::boolean && v->as_bool();
    };
    g_object_ref(request);
    if (op == "message" || op == "ask" || op == "confirm") {
      auto text = text_arg("message").value_or("");
      GtkButtonsType buttons = op == "message" ? GTK_BUTTONS_OK : op == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL;
      auto* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, buttons, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      struct Pending {
        WebKitURISchemeRequest* request;
        bool answers_bool;
      };
      auto* pending = new Pending{request, op != "message"};
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
                         finish(p->request, 200, "application/json", p->answers_bool ? (yes ? "true" : "false") : "null");
                         g_object_unref(p->request);
                         delete p;
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       pending);
      gtk_widget_show(dialog);
      return;
    }
    if (op == "open" || op == "save") {
      bool save = op == "save";
      bool directory = !save && flag("directory");
      auto action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      auto* chooser = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), !save && flag("multiple"));
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
      if (auto path = text_arg("defaultPath")) {
        if (save) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), std::filesystem::path(*path).filename().c_str());
        auto folder = std::filesystem::path(*path).parent_path();
        if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
      }
      if (auto* filters = args.find("filters"); filters != nullptr && filters->type() == json::Type::array) {
        for (auto& f : filters->as_array()) {
          auto* fname = f.find("name");
          auto* exts = f.find("extensions");
          if (exts == nullptr || exts->type() != json::Type::array) continue;
          auto* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, fname && fname->type() == json::Type::string ? fname->as_string().c_str() : "");
          for (auto& e : exts->as_array()) {
            if (e.type() == json::Type::string) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
          }
          gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
      }
      struct Pending {
        WebKitURISchemeRequest* request;
        bool multiple;
        bool directory;
        std::shared_ptr<FileScope> files;
      };
      auto* pending = new Pending{request, !save && flag("multiple"), directory, files};
      g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* p = static_cast<Pending*>(data);
                         std::string answer = "null";
                         if (response == GTK_RESPONSE_ACCEPT) {
                           GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                           std::string list = "[";
                           for (GSList* it = files; it != nullptr; it = it->next) {
                             auto* chosen = static_cast<const char*>(it->data);
                             if (list.size() > 1) list += ',';
                             list += json_string(chosen);
                             // What the user chose, the page may read and write.
                             if (p->directory)
                               p->files->grant_folder(chosen);
                             else
                               p->files->grant_file(chosen);
                           }
                           list += "]";
                           if (p->multiple)
                             answer = list;
                           else if (files != nullptr)
                             answer = json_string(static_cast<const char*>(files->data));
                           g_slist_free_full(files, g_free);
                         }
                         finish(p->request, 200, "application/json", answer);
                         g_object_unref(p->request);
                         delete p;
                         g_object_unref(d);
                       }),
                       pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
      return;
    }
    g_object_unref(request);
  }
  if (name == "plugin:clipboard-manager|write_text") {
    auto text = text_arg("text");
    if (!text) return fail("write_text needs a text");
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
    gtk_clipboard_store(clipboard);
    return ok();
  }
  if (name == "plugin:clipboard-manager|read_text") {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string answer = text ? json_string(text) : "null";
    g_free(text);
    return finish(request, 200, "application/json", answer);
  }
  if (name == "plugin:opener|open_url") {
    // Only addresses a browser or mail client opens; file:, javascript: and the like never
    // leave the page this way.
    auto url = text_arg("url");
    bool allowed = false;
    for (std::string_view s : {"http://", "https://", "mailto:", "tel:"}) allowed = allowed || (url && url->starts_with(s));
    if (!allowed) return fail("only http, https, mailto and tel addresses can be opened");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      std::string why = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return fail(why);
    }
    return ok();
  }
  if (name == "plugin:opener|open_path" || name == "plugin:opener|reveal_item_in_dir") {
    auto path = text_arg("path");
    if (!path || path->empty() || (*path)[0] != '/') return fail("an absolute path is needed");
    std::string target = *path;
    if (name == "plugin:opener|reveal_item_in_dir") target = std::filesystem::path(*path).parent_path().string();
    GFile* file = g_file_new_for_path(target.c_str());
    gchar* uri = g_file_get_uri(file);
    GError* error = nullptr;
    bool launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    g_object_unref(file);
    if (!launched) {
      std::string why = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return fail(why);
    }
    return ok();
  }

  if (name == "plugin:webview|set_webview_zoom") {
    // The zoom is the application's, not one window's: every web view takes it at once.
    const auto* v = args.find("value");
    std::optional<double> zoom;
    if (v != nullptr && v->type() == json::Type::f64) zoom = v->as_f64();
    if (v != nullptr && v->type() == json::Type::u64) zoom = static_cast<double>(v->as_u64());
    if (!zoom || !(*zoom >= 0.8 && *zoom <= 2.0)) return fail("the zoom must be a number from 0.8 to 2");
    for (auto& [l, win] : windows)
      if (auto* view = win->view()) webkit_web_view_set_zoom_level(view, *zoom);
    return ok();
  }

  if (name.starts_with("plugin:window|")) {
    if (w == nullptr) {
      finish(request, 400, "application/json", json_string("window not found"));
      return;
    }
    auto op = name.substr(std::string_view("plugin:window|").size());
    auto* win = GTK_WINDOW(w);
    if (op == "show") {
      gtk_widget_show(w);
      return ok();
    }
    if (op == "hide") {
      gtk_widget_hide(w);
      return ok();
    }
    if (op == "close") {
      gtk_window_close(win);
      return ok();
    }
    if (op == "destroy") {
      gtk_widget_destroy(w);
      return ok();
    }
    if (op == "minimize") {
      gtk_window_iconify(win);
      return ok();
    }
    if (op == "unminimize") {
      gtk_window_deiconify(win);
      return ok();
    }
    if (op == "maximize") {
      gtk_window_maximize(win);
      return ok();
    }
    if (op == "unmaximize") {
      gtk_window_unmaximize(win);
      return ok();
    }
    if (op == "toggle_maximize") {
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      return ok();
    }
    if (op == "set_focus") {
      gtk_window_present(win);
      return ok();
    }
    if (op == "is_maximized") return boolean(gtk_window_is_maximized(win));
    if (op == "is_visible") return boolean(gtk_widget_get_visible(w));
    if (op == "start_dragging") {
      auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
      auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
      return ok();
    }
  } else if (name == "plugin:process|exit") {
    int code = 0;
    if (auto* v = args.find("code"); v != nullptr && v->type() == json::Type::u64 && v->as_u64() <= 255) {
      code = static_cast<int>(v->as_u64());
    }
    ok();
    request_exit({ExitKind::Exit, code});
    return;
  } else if (name == "plugin:process|restart") {
    ok();
    request_exit({ExitKind::Restart, 0});
    return;
  }
  finish(request, 404, "text/plain; charset=utf-8", command_not_found(name));
}

GtkApp::GtkApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkApp::~GtkApp() {
  impl_->delivery.join();
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

namespace {

// Run before a page's own scripts: its first frame is drawn in the theme the window has.
std::string theme_init_script(bool dark) {
  return std::string("document.documentElement.dataset.theme = \"") + (dark ? "dark" : "light") + "\";";
}

// Paints a window and its web view in the page's background colour, which they show until the
// page draws (a web view is white by default, a window in the GTK theme's colour).
void paint_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb) {
  GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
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

// Whether the machine has a GPU that processes can draw with (a DRM render node).
bool has_render_node() {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

Result<std::shared_ptr<GtkApp>, std::string> GtkApp::create(GtkAppOptions options) {
  // Without a GPU, GL is emulated on the processor: setting it up in this process and in
  // every web process costs a few hundred milliseconds of start-up, and WebKit's own
  // processor drawing is as fast. Set before WebKit starts, so its processes inherit it; a
  // value the user set is kept.
  //
  // GTK itself would load the same emulated GL at start-up to pick its visuals, which this
  // process never draws with then: it is told not to, for its own start only, so that the
  // programs it opens (a browser, a file manager) still get their GL.
  const bool no_gpu = !has_render_node();
  if (no_gpu) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  const bool gl_set_here = no_gpu && std::getenv("GDK_GL") == nullptr;
  if (gl_set_here) ::setenv("GDK_GL", "disable", 1);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (gl_set_here) ::unsetenv("GDK_GL");
  if (!opened) return Unexpected<std::string>("cannot open the display");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->ui_thread = std::this_thread::get_id();
  impl->files = std::make_shared<FileScope>(impl->options.file_roots);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  if (auto* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &impl->system_prefers_dark, nullptr);
  }
  impl->dark = impl->system_prefers_dark;
  impl->context = webkit_web_context_get_default();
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
  return impl_->exit;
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

Result<WindowPtr, std::string> GtkApp::build_window(WindowConfig config) {
  Result<WindowPtr, std::string> result = Unexpected<std::string>("not built");
  impl_->run_on_ui([&] {
    auto* impl = impl_.get();
    if (impl->windows.contains(config.label)) {
      result = Unexpected("a window with the label `" + config.label + "` already exists");
      return;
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

    auto* content = webkit_user_content_manager_new();
    auto theme_script = theme_init_script(impl->dark);
    std::vector<const std::string*> scripts{&theme_script};
    for (auto& source : config.init_scripts) scripts.push_back(&source);
    for (const auto* source : scripts) {
      auto* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    paint_background(w, view, impl->background());
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    auto* sig = new WindowSignals{impl, window, config.minimizable, config.maximizable};
    g_signal_connect_data(w, "delete-event", G_CALLBACK(on_delete), sig, free_signals, GConnectFlags(0));
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), sig);
    g_signal_connect(w, "realize", G_CALLBACK(on_realize), sig);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    window->attach(w, view);
    impl->windows.emplace(config.label, window);
    impl->labels_by_view.emplace(view, config.label);
    std::string uri = std::string(origin) + config.page;
    webkit_web_view_load_uri(view, uri.c_str());
    if (config.visible) gtk_widget_show(w);
    result = window;
  });
  return result;
}

namespace {
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__TESSALUNE_EVENT__&&window.__TESSALUNE_EVENT__(" + json_string(event) + "," + std::string(payload_json) + ");";
}
}  // namespace

Result<void, std::string> GtkApp::emit(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return Unexpected("invalid event name `" + std::string(event) + "`");
  auto script = event_script(event, payload_json);
  impl_->run_on_ui([&] {
    for (auto& [label, w] : impl_->windows) {
      if (auto* view = w->view()) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
  });
  return {};
}

Result<void, std::string> GtkApp::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return Unexpected("invalid event name `" + std::string(event) + "`");
  auto script = event_script(event, payload_json);
  impl_->run_on_ui([&] {
    if (auto it = impl_->windows.find(label); it != impl_->windows.end()) {
      if (auto* view = it->second->view()) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    }
  });
  return {};
}

void GtkApp::set_theme(Theme theme) {
  impl_->run_on_ui([&] {
    auto* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gboolean dark = theme == Theme::Dark ? TRUE : theme == Theme::Light ? FALSE : impl_->system_prefers_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    impl_->dark = dark;
    for (auto& [label, win] : impl_->windows) {
      if (auto* view = win->view()) paint_background(gtk_widget_get_toplevel(GTK_WIDGET(view)), view, impl_->background());
    }
  });
}

const std::filesystem::path& GtkApp::config_dir() const { return impl_->options.config_dir; }

StateRegistry& GtkApp::states() { return impl_->states; }

void GtkApp::pump() {
  if (std::this_thread::get_id() != impl_->ui_thread) return;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace tessalune::platform

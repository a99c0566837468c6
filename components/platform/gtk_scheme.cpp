// The tessalune: scheme of the desktop shell: the pages' files (from the program's page_files),
// and the pages' calls as POSTs to tessalune://localhost/ipc/{command}, or as script messages
// "{command}\n{arguments}" to the view's "tessalune" handler, which cost the page a fraction of
// a request (the runtime sends a result's rows, which can be large, as requests). A call is
// known by the web view it came from, so its window label cannot be forged by the page. Plugin
// calls go to the plugin table on the UI thread; every other call goes to the program's handler
// on a delivery thread, or on the UI thread where the handler only starts it (an asynchronous
// command, which runs on the program's run time) or answers it in moments (a flag kept in
// memory); an answer given there, while the handler has the call, goes to WebKit there and then.
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <boost/asio/post.hpp>

#include "core/stage_log.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/text.hpp"
#include "platform/uri.hpp"

namespace tessalune::platform {

namespace {

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr std::size_t max_ipc_body = std::size_t{256} << 20;  // larger page calls are refused
constexpr std::string_view plain_text = "text/plain; charset=utf-8";

// Byte answers from this size on go to pages with the answer extension through shared memory.
constexpr std::size_t shared_answer_size = std::size_t{1} << 20;
constexpr const char* shared_answer_type = "application/x-tessalune-shared";
// What is written into the memory file before the page hears of it.
constexpr std::size_t first_shared_piece = std::size_t{1} << 20;

void free_string(gpointer data) { delete static_cast<std::string*>(data); }

// Moves `piece` into the bytes the stream reads next; they free it when WebKit has read them.
void add_piece(GMemoryInputStream* stream, std::string piece) {
  auto* owned = new std::string(std::move(piece));
  auto* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_string, owned);
  g_memory_input_stream_add_bytes(stream, bytes);
  g_bytes_unref(bytes);
}

// Answers a scheme request with a status, a content type and a body, followed by the pieces in
// `more`, each read where it lies. UI thread only.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            std::vector<std::string> more = {}) {
  std::size_t size = body.size();
  for (const auto& piece : more) size += piece.size();
  auto* stream = g_memory_input_stream_new();
  add_piece(G_MEMORY_INPUT_STREAM(stream), std::move(body));
  for (auto& piece : more) add_piece(G_MEMORY_INPUT_STREAM(stream), std::move(piece));
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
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
}

void finish_reply(WebKitURISchemeRequest* request, Reply reply) {
  switch (reply.kind) {
    case Reply::Kind::Json: finish(request, 200, "application/json", std::move(reply.body)); break;
    case Reply::Kind::Bytes:
      finish(request, 200, "application/octet-stream", std::move(reply.body), std::move(reply.more));
      core::stage_mark("handed");
      break;
    case Reply::Kind::Failure: finish(request, 400, "application/json", std::move(reply.body)); break;
  }
}

// Appends `bytes` to the file; false on a failed write.
bool write_all(int fd, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// The reply's bytes written into a memory file, piece after piece. Written with write(2): its
// pages never count in this process's memory, and each piece's own copy can go once written.
// The page hears of the answer once its first megabyte is in, and reads the file while the rest
// is written: the extension reads no further than the file's size, which write(2) moves past a
// piece only once the piece is there. A write that fails later empties the file, which tells
// the extension that the answer is lost.
class MemoryFile {
 public:
  // The file with at least `first` bytes (or all) of `reply` in it; fd() is -1 where none could
  // be made or written.
  MemoryFile(Reply& reply, std::size_t first) : reply_(reply) {
    fd_ = ::memfd_create("tessalune-answer", MFD_CLOEXEC);
    if (fd_ >= 0 && !write_until(first)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // Writes the rest and lets each written piece go; a failure empties the file.
  void finish() {
    letting_go_ = true;
    if (!write_until(static_cast<std::size_t>(-1))) (void)::ftruncate(fd_, 0);
    std::string().swap(reply_.body);
    std::vector<std::string>().swap(reply_.more);
  }

 private:
  bool write_until(std::size_t bytes) {
    while (written_ < bytes && next_ <= reply_.more.size()) {
      auto& piece = next_ == 0 ? reply_.body : reply_.more[next_ - 1];
      if (!write_all(fd_, piece)) return false;
      written_ += piece.size();
      if (letting_go_) std::string().swap(piece);
      ++next_;
    }
    return true;
  }
  Reply& reply_;
  int fd_ = -1;
  std::size_t written_ = 0;
  std::size_t next_ = 0;     // 0: the body, i: more[i - 1]
  bool letting_go_ = false;  // before the page has the file, the reply stays whole to fall back on
};

// Sends the answer in `fd` to the page of the request's view and finishes the request with the
// answer's number; false (nothing sent, the fd still the caller's) where the view is gone.
bool finish_shared(GtkApp::Impl& app, WebKitURISchemeRequest* request, int fd, std::uint64_t size) {
  auto* view = webkit_uri_scheme_request_get_web_view(request);
  if (view == nullptr || !app.shared_answer_views.contains(view)) return false;
  const auto number = app.next_shared_answer++;
  auto* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the fd
  auto* message = webkit_user_message_new_with_fd_list(
      "tessalune-answer", g_variant_new("(tt)", static_cast<guint64>(number), static_cast<guint64>(size)), fds);
  g_object_unref(fds);
  // Sent before the response on the same channel; the page waits for whichever comes second.
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  finish(request, 200, shared_answer_type, std::to_string(number));
  core::stage_mark("handed");
  return true;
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

const char* request_header(WebKitURISchemeRequest* request, const char* name) {
  auto* headers = webkit_uri_scheme_request_get_http_headers(request);
  return headers == nullptr ? nullptr : soup_message_headers_get_one(headers, name);
}

}  // namespace

// A page call in flight, however it came: answered once, from any thread.
struct PendingCall {
  virtual ~PendingCall() = default;
  virtual void answer(Reply reply) = 0;
  virtual void answer_not_found(std::string_view command) = 0;
  // Where its time went, for the call benchmark (Impl::call_stages); 0 when not timed.
  std::int64_t received_ns = 0, started_ns = 0, answered_ns = 0;
  // Set on the UI thread while the handler answers the call where it arrived: an answer given
  // on that thread meanwhile goes to WebKit at once rather than through the loop's queue.
  // Read only on the UI thread.
  bool at_hand = false;

 protected:
  // Runs `work` (which hands the answer to WebKit) on the UI thread: at once while the call is
  // answered at hand, else queued there.
  template <class F>
  void on_ui(GtkApp::Impl* app, F work) {
    if (std::this_thread::get_id() == app->ui_thread && at_hand) {
      work();
      return;
    }
    app->post_to_ui(std::move(work));
  }
};

namespace {

// One page call in flight as a request. Answered once from any thread; the request is finished
// on the UI thread. A call that nobody answered is finished with an error when the last holder
// lets go, so a page never waits forever.
struct PendingRequest final : PendingCall {
  PendingRequest(GtkApp::Impl* app, WebKitURISchemeRequest* request) : app(app), request(request) { g_object_ref(request); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() override {
    if (!answered.exchange(true)) {
      send([](WebKitURISchemeRequest* r) { finish(r, 500, "application/json", json_string("the call was dropped unanswered")); });
    } else {
      // The finishing closure holds its own reference.
    }
    auto* r = request;
    app->post_to_ui([r] { g_object_unref(r); });
  }
  void answer(Reply reply) override {
    if (answered.exchange(true)) return;
    if (shared && reply.kind == Reply::Kind::Bytes && reply.size() >= shared_answer_size) {
      // Written here, off the UI thread, the answer's own copy let go piece by piece; the page
      // has the file once its first piece is in, and reads it while the rest is written.
      const std::uint64_t size = reply.size();
      MemoryFile file(reply, first_shared_piece);
      int fd = file.fd() >= 0 ? ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0) : -1;
      if (fd >= 0) {
        auto* impl = app;
        send([impl, fd, size](WebKitURISchemeRequest* r) {
          if (!finish_shared(*impl, r, fd, size)) {
            ::close(fd);
            finish(r, 500, "application/json", json_string("the window is gone"));
          }
        });
        file.finish();
        return;
      }
      // No file: the answer, still whole in the reply, goes through the scheme.
    }
    send([reply = std::move(reply)](WebKitURISchemeRequest* r) mutable { finish_reply(r, std::move(reply)); });
  }
  void answer_status(int status, std::string type, std::string body) {
    if (answered.exchange(true)) return;
    send([=](WebKitURISchemeRequest* r) { finish(r, status, type, body); });
  }
  void answer_not_found(std::string_view command) override {
    answer_status(404, std::string(plain_text), command_not_found(command));
  }
  template <class F>
  void send(F f) {
    auto* r = request;
    g_object_ref(r);
    on_ui(app, [r, f = std::move(f)]() mutable {
      f(r);
      g_object_unref(r);
    });
  }

  GtkApp::Impl* app;
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};
  bool shared = false;  // the page can take large byte answers through shared memory
};

// One page call in flight as a script message, answered the way the page runtime reads it: a
// text "{status} {type}\n{body}", or for bytes the pair ["{status} {type}", base64]. The
// reply is made on the UI thread; one nobody answered is answered with an error when the last
// holder lets go, as a request is.
struct PendingMessage final : PendingCall {
  PendingMessage(GtkApp::Impl* app, WebKitScriptMessageReply* reply, JSCContext* context)
      : app(app), reply(webkit_script_message_reply_ref(reply)), context(JSC_CONTEXT(g_object_ref(context))) {}
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;
  ~PendingMessage() override {
    if (!answered.exchange(true)) send(500, "application/json", json_string("the call was dropped unanswered"), false);
  }
  void answer(Reply r) override {
    if (answered.exchange(true)) return;
    if (received_ns != 0) answered_ns = steady_ns();
    switch (r.kind) {
      case Reply::Kind::Json: send(200, "application/json", std::move(r.body), false); break;
      case Reply::Kind::Bytes: send(200, "application/octet-stream", r.joined(), true); break;
      case Reply::Kind::Failure: send(400, "application/json", std::move(r.body), false); break;
    }
  }
  void answer_not_found(std::string_view command) override {
    if (answered.exchange(true)) return;
    send(404, std::string(plain_text), command_not_found(command), false);
  }
  void send(int status, std::string type, std::string body, bool bytes) {
    // The answer's trip to the UI thread takes the message's own references with it: the call is
    // answered once, and its last holder then has nothing left to send there.
    auto* r = std::exchange(reply, nullptr);
    auto* c = std::exchange(context, nullptr);
    // The answer's text is made here, on the thread that answered, so that the UI thread only
    // hands it to WebKit: "{status} {type}\n{body}", or for bytes the line and their base64.
    std::string head = std::to_string(status) + ' ' + type;
    std::string text;
    if (bytes) {
      // A reply carries no buffer to the page (it arrives as null): the bytes go as base64.
      std::shared_ptr<gchar> encoded(g_base64_encode(reinterpret_cast<const guchar*>(body.data()), body.size()), g_free);
      std::string().swap(body);
      on_ui(app, [r, c, head = std::move(head), encoded = std::move(encoded), app = app,
                  stages = std::array{received_ns, started_ns, answered_ns}] {
        auto* line = jsc_value_new_string(c, head.c_str());
        auto* piece = jsc_value_new_string(c, encoded.get());
        auto* value = jsc_value_new_array(c, JSC_TYPE_VALUE, line, JSC_TYPE_VALUE, piece, G_TYPE_NONE);
        g_object_unref(line);
        g_object_unref(piece);
        hand_back(*app, r, c, value, stages);
      });
      return;
    }
    text.reserve(head.size() + 1 + body.size());
    text += head;
    text += '\n';
    text += body;
    std::string().swap(body);
    on_ui(app, [r, c, text = std::move(text), app = app, stages = std::array{received_ns, started_ns, answered_ns}]() mutable {
      // Read by JavaScriptCore where it lies.
      auto* whole = new std::string(std::move(text));
      auto* held = g_bytes_new_with_free_func(whole->data(), whole->size(), free_string, whole);
      auto* value = jsc_value_new_string_from_bytes(c, held);
      g_bytes_unref(held);
      hand_back(*app, r, c, value, stages);
    });
  }

  // Returns `value` to the page and lets the message's references go; UI thread.
  static void hand_back(GtkApp::Impl& app, WebKitScriptMessageReply* r, JSCContext* c, JSCValue* value,
                        const std::array<std::int64_t, 3>& stages) {
    webkit_script_message_reply_return_value(r, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(r);
    g_object_unref(c);
    if (stages[0] != 0 && stages[1] != 0 && stages[2] != 0) {
      auto& sums = app.call_stages;
      sums.calls += 1;
      sums.to_command += stages[1] - stages[0];
      sums.in_command += stages[2] - stages[1];
      sums.to_reply += steady_ns() - stages[2];
    }
  }

  GtkApp::Impl* app;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};
};

}  // namespace

void GtkApp::Impl::dispatch_call(std::string name, std::string label, std::string body, bool raw,
                                 std::shared_ptr<PendingCall> pending) {
  if (name.starts_with("plugin:")) {
    PluginCall call{name, label, std::move(body), [pending](Reply reply) { pending->answer(std::move(reply)); },
                    [pending, command = name] { pending->answer_not_found(command); }};
    answer_plugin(*this, std::move(call));
    return;
  }
  Responder responder = [pending](Reply reply) { pending->answer(std::move(reply)); };
  CommandCall call{std::move(name), std::move(body), raw, std::move(label), self.lock(), std::move(responder)};
  auto hand_over = [this, pending](CommandCall call) {
    if (pending->received_ns != 0) pending->started_ns = steady_ns();
    std::string command = call.name;
    bool taken = options.handler && options.handler(std::move(call));
    if (!taken) pending->answer_not_found(command);
  };
  // A call the handler only starts elsewhere is handed over here: a hop to a delivery thread
  // and its wake-up would be most of such a call's time in the program. Where the handler's
  // start already answers it (a task that needed no wait), the answer goes back from here too.
  if (options.handler && options.starts_only && options.starts_only(call.name)) {
    pending->at_hand = true;
    hand_over(std::move(call));
    pending->at_hand = false;
    return;
  }
  // One it answers in moments is answered here, and its answer goes back from here too.
  if (options.handler && options.answers_at_once && options.answers_at_once(call.name, call.payload.size())) {
    pending->at_hand = true;
    hand_over(std::move(call));
    pending->at_hand = false;
    return;
  }
  boost::asio::post(delivery, [hand_over, call = std::move(call)]() mutable { hand_over(std::move(call)); });
}

void GtkApp::Impl::on_call_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::int64_t received = core::stage_log_on() ? steady_ns() : 0;
  auto label_it = labels_by_view.find(view);
  if (label_it == labels_by_view.end()) {
    if (view == spare_view) standby_frame_drawn();
    webkit_script_message_reply_return_error_message(reply, "calls come only from the program's windows");
    return;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a call is a text");
    return;
  }
  auto* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string frame(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  auto line = frame.find('\n');
  if (line == std::string::npos || line == 0) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return;
  }
  if (frame.size() - line - 1 > max_ipc_body) {
    webkit_script_message_reply_return_error_message(reply, "the call's arguments are too large");
    return;
  }
  std::string name = frame.substr(0, line);
  frame.erase(0, line + 1);
  auto pending = std::make_shared<PendingMessage>(this, reply, jsc_value_get_context(value));
  if (core::stage_log_on()) pending->received_ns = received;
  dispatch_call(std::move(name), label_it->second, std::move(frame), false, std::move(pending));
}

// The call benchmark's floor: a handler that answers each message at once with the message
// itself, as WebKit hands it over, and "stages" with the sums of call_stages (then zeroed), as
// {"calls":n,"to_command":ns,"in_command":ns,"to_reply":ns}.
void GtkApp::Impl::on_bench_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (jsc_value_is_string(value)) {
    auto* text = jsc_value_to_string(value);
    const bool stages = g_strcmp0(text, "stages") == 0;
    g_free(text);
    if (stages) {
      auto& s = call_stages;
      const std::string sums = R"({"calls":)" + std::to_string(s.calls.exchange(0)) + R"(,"to_command":)" +
                               std::to_string(s.to_command.exchange(0)) + R"(,"in_command":)" +
                               std::to_string(s.in_command.exchange(0)) + R"(,"to_reply":)" +
                               std::to_string(s.to_reply.exchange(0)) + "}";
      auto* answer = jsc_value_new_string(jsc_value_get_context(value), sums.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return;
    }
  }
  webkit_script_message_reply_return_value(reply, value);
}

namespace {

// One of the pages' files (`path` without the leading "/"), or the failure to find it.
void serve_page_file(const PageFiles& page_files, WebKitURISchemeRequest* request, std::string_view path) {
  Result<PageFile, PageFileError> file = Unexpected(PageFileError::NotFound);
  if (page_files) file = page_files("/" + std::string(path));
  if (!file) {
    if (file.error() == PageFileError::NotFound) {
      finish(request, 404, plain_text, "not found");
    } else {
      finish(request, 500, plain_text, "damaged bundle entry");
    }
    return;
  }
  finish(request, 200, file->mime, std::move(file->bytes));
}

}  // namespace

void GtkApp::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(gtk_origin)) {
    finish(request, 404, plain_text, "not found");
    return;
  }
  auto path = uri.substr(gtk_origin.size());
  path = path.substr(0, path.find_first_of("?#"));

  if (path.starts_with("ipc/")) {
    std::string method =
        webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "";
    if (method != "POST") {
      finish(request, 405, plain_text, "commands are called with POST");
      return;
    }
    auto name = percent_decode(path.substr(4));
    // The label is the window of the web view the call came from, never something the page
    // says. A view that is no window of ours (none is built elsewhere, but a request can outlive
    // its window) has no one to answer for.
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto label_it = labels_by_view.find(view);
    if (label_it == labels_by_view.end()) {
      finish(request, 403, "application/json", json_string("calls come only from the program's windows"));
      return;
    }
    std::string label = label_it->second;
    if (!name) {
      finish(request, 400, "application/json", json_string("malformed command name"));
      return;
    }
    auto body = read_body(request);
    if (!body) {
      finish(request, 413, "application/json", json_string("the call's arguments are too large"));
      return;
    }
    auto pending = std::make_shared<PendingRequest>(this, request);
    pending->shared = shared_answer_views.contains(view) && std::getenv("TESSALUNE_SCHEME_ONLY") == nullptr;
    const char* type = request_header(request, "Content-Type");
    bool raw = type != nullptr && std::string_view(type).starts_with("application/octet-stream");
    dispatch_call(std::move(*name), std::move(label), std::move(*body), raw, std::move(pending));
    return;
  }

  if (!path.ends_with(".html")) {
    // A page's scripts, styles and pictures are served once a drawing of the window that is due
    // has been done. The connection list asks for its scripts as soon as its first frame is
    // painted, and the frame's picture reaches this thread just before those requests: served
    // first (the largest script is some hundred kilobytes to decompress), they held that picture
    // back from the screen by 5-10 ms. Nothing is served later when no drawing is due.
    // The lookup goes with the request: the source may outlive the shell that queued it.
    struct Deferred {
      PageFiles page_files;
      WebKitURISchemeRequest* request;
      std::string path;
    };
    g_object_ref(request);
    g_idle_add_full(
        GDK_PRIORITY_REDRAW + 1,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Deferred> d(static_cast<Deferred*>(data));
          serve_page_file(d->page_files, d->request, d->path);
          g_object_unref(d->request);
          return G_SOURCE_REMOVE;
        },
        new Deferred{options.page_files, request, std::string(path)}, nullptr);
    return;
  }
  serve_page_file(options.page_files, request, path);
}

}  // namespace tessalune::platform

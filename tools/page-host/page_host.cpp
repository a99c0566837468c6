#include "tools/page-host/page_host.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/startup.hpp"
#include "core/blocking.hpp"
#include "json/value.hpp"
#include "platform/file_access.hpp"
#include "platform/plugins.hpp"
#include "platform/updater.hpp"
#include "platform/text.hpp"
#include "platform/uri.hpp"
#include "bundle/assets.hpp"

namespace tessalune::page_host {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;
using boost::system::error_code;

namespace {

constexpr std::size_t max_request_body = std::size_t{256} << 20;  // larger page calls are refused
constexpr std::size_t event_backlog = 1024;                       // events queued per listener before it drops some

// A call's answer as it goes out.
struct HttpAnswer {
  http::status status = http::status::ok;
  std::string type;
  std::string body;
};

using AnswerChannel = asio::experimental::concurrent_channel<void(error_code, HttpAnswer)>;
using EventChannel = asio::experimental::concurrent_channel<void(error_code, std::string)>;
// An answer a call socket has still to write: its line and its body, written as one frame.
struct Frame {
  std::string line;
  std::string body;
};

struct Subscriber {
  std::string label;
  std::shared_ptr<EventChannel> channel;
};

// A call's answer as the page runtime reads it.
HttpAnswer reply_answer(platform::Reply reply) {
  switch (reply.kind) {
    case platform::Reply::Kind::Json: return {http::status::ok, "application/json", std::move(reply.body)};
    case platform::Reply::Kind::Bytes: return {http::status::ok, "application/octet-stream", std::move(reply.joined())};
    case platform::Reply::Kind::Failure: return {http::status::bad_request, "application/json", std::move(reply.body)};
  }
  return {http::status::internal_server_error, "application/json", "null"};
}

// Sends a call's one answer, from any thread. A call that every holder dropped unanswered is
// answered then, so the page never waits forever.
struct AnswerOnce {
  explicit AnswerOnce(std::shared_ptr<AnswerChannel> channel) : channel(std::move(channel)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() {
    send({http::status::internal_server_error, "application/json", platform::json_string("the call was dropped")});
  }
  void send(HttpAnswer answer) {
    if (!sent.exchange(true)) channel->try_send(error_code{}, std::move(answer));
  }

  std::shared_ptr<AnswerChannel> channel;
  std::atomic<bool> sent{false};
};

// Runs one piece of blocking work on the run time's blocking pool.
asio::awaitable<void> run_job(std::function<void()> work) {
  // A named job: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto job = [work = std::move(work)] {
    work();
    return true;
  };
  (void)co_await core::run_blocking(std::move(job));
}

}  // namespace

struct CallSocketWriter;

struct PageHost::Impl : platform::PluginShell, std::enable_shared_from_this<PageHost::Impl> {
  asio::any_io_executor executor;
  Options options;
  tcp::acceptor acceptor;
  std::shared_ptr<platform::RegistryApp> registry;
  std::shared_ptr<platform::FileScope> file_scope;
  std::mutex subscribers_mutex;
  std::list<Subscriber> subscribers;

  Impl(asio::any_io_executor ex, Options opts) : executor(ex), options(std::move(opts)), acceptor(ex) {}

  void publish(std::string_view label, std::string_view event, std::string_view payload) {
    std::string message = "event: " + std::string(event) + "\ndata: " + std::string(payload) + "\n\n";
    std::lock_guard lock(subscribers_mutex);
    for (auto& s : subscribers) {
      if (label.empty() || s.label == label) s.channel->try_send(error_code{}, message);
    }
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(tcp::socket socket);
  asio::awaitable<bool> serve_events(tcp::socket& socket, std::string label);
  asio::awaitable<void> pump_events(tcp::socket& socket, std::shared_ptr<EventChannel> channel);
  asio::awaitable<void> await_hangup(tcp::socket& socket);
  http::response<http::string_body> page(const http::request<http::string_body>& req, std::string_view path,
                                         std::string_view query);
  asio::awaitable<http::response<http::string_body>> ipc(http::request<http::string_body> req, std::string command);
  asio::awaitable<HttpAnswer> answer_call(std::string label, std::string command, std::string body);
  asio::awaitable<void> read_calls(std::shared_ptr<CallSocketWriter> writer, http::request<http::string_body> req,
                                   std::string label);
  void start_call(std::string label, std::string command, std::string body, std::function<void(HttpAnswer)> answer);
  asio::awaitable<void> serve_calls(tcp::socket socket, http::request<http::string_body> req, std::string label);
  bool addressed_to_loopback(std::string_view host) const;
  bool from_own_page(std::string_view origin) const;
  enum class Channel { call, call_socket, event_stream };
  std::optional<http::response<http::string_body>> refusal(const http::request<http::string_body>& req, std::string_view label,
                                                           Channel channel) const;
  std::optional<http::response<http::string_body>> page_refusal(const http::request<http::string_body>& req) const;

  // The plugin table's view of the host: windows are registry records, events go to the
  // event streams, and there is no display for dialogs, the clipboard or the opener.
  bool offers(std::string_view facility) const override {
    return facility == "window" || facility == "event" || facility == "fs" || (facility == "updater" && options.updater);
  }
  std::shared_ptr<platform::App> app() override { return registry; }
  std::shared_ptr<platform::FileScope> files() override { return file_scope; }
  std::shared_ptr<platform::Updater> updater() override { return options.updater; }
  void run_blocking(std::function<void()> work) override { asio::co_spawn(executor, run_job(std::move(work)), asio::detached); }
  Result<std::string, std::string> window(const std::string& label, platform::WindowOp op) override {
    auto w = registry->get_window(label);
    if (!w) return Unexpected<std::string>("window not found");
    // The rest have nothing to change in a record: they answer null as in a real window.
    if (op == platform::WindowOp::close)
      (void)w->close();
    else if (op == platform::WindowOp::destroy)
      registry->destroy(label);
    else if (op == platform::WindowOp::show)
      (void)w->show();
    else if (op == platform::WindowOp::guard_close)
      w->close_guard().guard(true);
    else if (op == platform::WindowOp::refuse_close)
      w->close_guard().refused();
    else if (op == platform::WindowOp::confirm_close) {
      w->close_guard().confirmed();
      (void)w->close();
    }
    return std::string("null");
  }
};

namespace {

http::response<http::string_body> make_response(const http::request<http::string_body>& req, http::status status,
                                                std::string_view type, std::string body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The window's initialisation scripts as an inline script at the top of the page's head, so
// they run before the page's own scripts as in a real window.
std::string with_init_scripts(std::string html, const std::vector<std::string>& scripts) {
  if (scripts.empty()) return html;
  std::string tag = "<script>";
  for (auto& s : scripts) tag += s + "\n";
  tag += "</script>";
  auto head = html.find("<head>");
  if (head == std::string::npos) return tag + html;
  html.insert(head + 6, tag);
  return html;
}

}  // namespace

asio::awaitable<void> PageHost::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) continue;
    asio::co_spawn(executor, self->session(std::move(socket)), asio::detached);
  }
}

http::response<http::string_body> PageHost::Impl::page(const http::request<http::string_body>& req, std::string_view path,
                                                       std::string_view query) {
  const bundle::Asset* asset = bundle::find(path == "/" ? "/connections.html" : path);
  if (asset == nullptr) return make_response(req, http::status::not_found, "text/plain; charset=utf-8", "not found");
  auto bytes = bundle::decompress(*asset);
  if (!bytes) return make_response(req, http::status::internal_server_error, "text/plain; charset=utf-8", "damaged");
  if (path.ends_with(".html")) {
    auto label = platform::query_param(query, "label");
    if (label && !label->empty()) {
      // A page opened for a label is that window: built by a command, or registered now.
      auto config = registry->window_config(*label);
      if (!config) {
        platform::WindowConfig c;
        c.label = *label;
        c.page = std::string(path.substr(1));
        (void)registry->build_window(c);
      } else {
        *bytes = with_init_scripts(std::move(*bytes), config->init_scripts);
      }
    }
  }
  return make_response(req, http::status::ok, asset->mime, std::move(*bytes));
}

asio::awaitable<HttpAnswer> PageHost::Impl::answer_call(std::string label, std::string command, std::string body) {
  auto channel = std::make_shared<AnswerChannel>(executor, 1);
  auto once = std::make_shared<AnswerOnce>(channel);
  start_call(std::move(label), std::move(command), std::move(body), [once](HttpAnswer a) { once->send(std::move(a)); });
  // From here only the call's holders keep it: when the last lets go unanswered, it is dropped.
  once.reset();
  auto [ec, answer] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec)
    co_return HttpAnswer{http::status::internal_server_error, "application/json", platform::json_string("the call was dropped")};
  co_return std::move(answer);
}

asio::awaitable<http::response<http::string_body>> PageHost::Impl::ipc(http::request<http::string_body> req,
                                                                       std::string command) {
  std::string label(req["X-Window-Label"]);
  auto answer = co_await answer_call(std::move(label), std::move(command), std::move(req.body()));
  co_return make_response(req, answer.status, answer.type, std::move(answer.body));
}

// A page's call socket once open: the answers go out in the order they come, one write at a
// time, each written as soon as its command answers. Everything here runs on the socket's
// strand; an answer from another thread is handed to it.
struct CallSocketWriter : std::enable_shared_from_this<CallSocketWriter> {
  // The socket is the strand's: its writes complete there.
  CallSocketWriter(asio::any_io_executor strand, tcp::socket socket) : strand(strand), ws(std::move(socket)) {}

  void send(Frame frame) {
    if (ended) return;
    queue.push_back(std::move(frame));
    if (!writing) write_next();
  }

  void write_next() {
    writing = true;
    auto& f = queue.front();
    std::array<asio::const_buffer, 2> parts{asio::buffer(f.line), asio::buffer(f.body)};
    ws.async_write(parts, [self = shared_from_this()](error_code ec, std::size_t) {
      self->queue.pop_front();
      if (ec || self->ended) {
        self->ended = true;
        self->writing = false;
        self->queue.clear();
        return;
      }
      if (self->queue.empty())
        self->writing = false;
      else
        self->write_next();
    });
  }

  // No answer is written after this; the one being written, if any, is let finish.
  void end() {
    ended = true;
    if (!writing) queue.clear();
  }

  asio::any_io_executor strand;
  websocket::stream<tcp::socket> ws;
  std::deque<Frame> queue;
  bool writing = false;
  bool ended = false;
};

namespace {

// A call as it travels on a call socket: "{id} {command}\n{arguments}" from the page, and
// "{id} {status} {type}\n{body}" back, as one binary frame whatever the body holds.
struct SocketCall {
  std::string id;
  std::string command;
  std::string body;
};

std::optional<SocketCall> read_socket_call(std::string frame) {
  auto space = frame.find(' ');
  auto line = frame.find('\n');
  if (space == std::string::npos || line == std::string::npos || space == 0 || space > line) return std::nullopt;
  std::string id = frame.substr(0, space);
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto command = platform::percent_decode(frame.substr(space + 1, line - space - 1));
  if (!command || command->empty()) return std::nullopt;
  frame.erase(0, line + 1);
  return SocketCall{std::move(id), std::move(*command), std::move(frame)};
}

// The body is moved, not copied: a result's bytes can be most of the answer memory limit.
Frame socket_answer(const std::string& id, HttpAnswer answer) {
  return {id + ' ' + std::to_string(static_cast<unsigned>(answer.status)) + ' ' + answer.type + '\n', std::move(answer.body)};
}

// One call read off a socket: answered once, from any thread; a call every holder dropped
// unanswered is answered then, so the page never waits forever.
struct SocketAnswer {
  SocketAnswer(std::shared_ptr<CallSocketWriter> writer, std::string id) : writer(std::move(writer)), id(std::move(id)) {}
  SocketAnswer(const SocketAnswer&) = delete;
  SocketAnswer& operator=(const SocketAnswer&) = delete;
  ~SocketAnswer() {
    send({http::status::internal_server_error, "application/json", platform::json_string("the call was dropped")});
  }
  void send(HttpAnswer answer) {
    if (sent.exchange(true)) return;
    // Written at once when the command answered on the socket's own strand (a command that
    // answers as it is called), else handed to it.
    asio::dispatch(writer->strand,
                   [writer = writer, frame = socket_answer(id, std::move(answer))]() mutable { writer->send(std::move(frame)); });
  }

  std::shared_ptr<CallSocketWriter> writer;
  std::string id;
  std::atomic<bool> sent{false};
};

}  // namespace

// The call's command, or the shell's own facility, with `answer` as its one answer.
void PageHost::Impl::start_call(std::string label, std::string command, std::string body,
                                std::function<void(HttpAnswer)> answer) {
  platform::Responder respond = [answer](platform::Reply reply) { answer(reply_answer(std::move(reply))); };
  auto not_found = [answer, command] {
    answer({http::status::not_found, "text/plain; charset=utf-8", platform::command_not_found(command)});
  };
  if (command.starts_with("plugin:")) {
    // The shell's own facilities, as far as a display-less host has them.
    platform::answer_plugin(*this, {command, label, std::move(body), std::move(respond), not_found});
  } else {
    // Arguments are JSON here: the pages send nothing else, and nothing else is let in.
    platform::CommandCall call{command, std::move(body), false, label, registry, std::move(respond)};
    if (!options.handler || !options.handler(std::move(call))) not_found();
  }
}

// A page's calls over one socket: each frame read is a call of its own, answered when its
// command answers, so a slow call holds up none of the others. The socket saves the page the
// cost of a request each; what a call may do is what the same POST may do. A call costs the
// host no wake-up of its own: the frame is read, the command started and, when it answers at
// once, its answer written, all in one turn of the socket's strand.
asio::awaitable<void> PageHost::Impl::serve_calls(tcp::socket socket, http::request<http::string_body> req, std::string label) {
  auto strand = asio::make_strand(executor);
  error_code ec;
  auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) co_return;
  tcp::socket own(strand);
  own.assign(protocol, socket.release(), ec);
  if (ec) co_return;
  own.set_option(tcp::no_delay(true), ec);
  auto writer = std::make_shared<CallSocketWriter>(strand, std::move(own));
  co_await asio::co_spawn(strand, read_calls(writer, std::move(req), std::move(label)), asio::use_awaitable);
}

asio::awaitable<void> PageHost::Impl::read_calls(std::shared_ptr<CallSocketWriter> writer, http::request<http::string_body> req,
                                                 std::string label) {
  auto self = shared_from_this();
  auto& ws = writer->ws;
  ws.read_message_max(max_request_body);
  ws.binary(true);
  auto [aec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  boost::beast::flat_buffer buffer;
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (rec) break;
    std::string frame = boost::beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto call = read_socket_call(std::move(frame));
    if (!call) break;  // not a frame the page runtime writes: the socket is ended
    auto once = std::make_shared<SocketAnswer>(writer, std::move(call->id));
    start_call(label, std::move(call->command), std::move(call->body), [once](HttpAnswer a) { once->send(std::move(a)); });
  }
  writer->end();
  error_code ignored;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  ws.next_layer().close(ignored);
}

asio::awaitable<bool> PageHost::Impl::serve_events(tcp::socket& socket, std::string label) {
  auto channel = std::make_shared<EventChannel>(executor, event_backlog);
  std::list<Subscriber>::iterator me;
  {
    std::lock_guard lock(subscribers_mutex);
    me = subscribers.insert(subscribers.end(), Subscriber{label, channel});
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\n: ready\n\n";
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  (void)wn;
  // A page that goes is seen at once, not only at the next event written to it.
  if (!wec) co_await (pump_events(socket, channel) || await_hangup(socket));
  bool others = false;
  {
    std::lock_guard lock(subscribers_mutex);
    subscribers.erase(me);
    for (auto& s : subscribers) others = others || s.label == label;
  }
  // With its last page gone the window has no one to ask before it closes, as a real window
  // whose web process ended; a request the page was still to answer closes it now.
  if (!others) {
    if (auto w = registry->get_window(label)) {
      const bool pending = w->close_guard().asked();
      w->close_guard().guard(false);
      if (pending) (void)w->close();
    }
  }
  co_return false;
}

asio::awaitable<void> PageHost::Impl::pump_events(tcp::socket& socket, std::shared_ptr<EventChannel> channel) {
  for (;;) {
    auto [ec, message] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto [e2, n] = co_await asio::async_write(socket, asio::buffer(message), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (e2) co_return;
  }
}

asio::awaitable<void> PageHost::Impl::await_hangup(tcp::socket& socket) {
  char byte = 0;  // an event stream's client sends nothing more: any read ends with its hang-up
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
  }
}

asio::awaitable<void> PageHost::Impl::session(tcp::socket socket) {
  auto self = shared_from_this();
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(max_request_body);
    auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    auto req = parser.release();
    std::string target(req.target());
    auto q = target.find('?');
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    auto decoded = platform::percent_decode(target.substr(0, q));

    http::response<http::string_body> res;
    if (!decoded) {
      res = make_response(req, http::status::bad_request, "text/plain; charset=utf-8", "malformed path");
    } else if (decoded->starts_with("/ipc/")) {
      if (req.method() != http::verb::post) {
        res = make_response(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "commands are called with POST");
      } else if (auto refused = refusal(req, req["X-Window-Label"], Channel::call)) {
        res = std::move(*refused);
      } else {
        res = co_await ipc(std::move(req), decoded->substr(5));
      }
    } else if (*decoded == "/ipc" && websocket::is_upgrade(req) && options.call_socket) {
      auto label = platform::query_param(query, "label").value_or("");
      if (auto refused = refusal(req, label, Channel::call_socket)) {
        res = std::move(*refused);
      } else {
        co_await serve_calls(std::move(socket), std::move(req), label);
        co_return;
      }
    } else if (*decoded == "/events" && req.method() == http::verb::get) {
      auto label = platform::query_param(query, "label").value_or("");
      if (auto refused = refusal(req, label, Channel::event_stream)) {
        res = std::move(*refused);
      } else {
        co_await serve_events(socket, label);
        co_return;
      }
    } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
      if (auto refused = page_refusal(req)) {
        res = std::move(*refused);
      } else {
        res = page(req, *decoded, query);
      }
    } else {
      res = make_response(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "not allowed");
    }
    bool keep = res.keep_alive();
    auto [wec, wn] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec || !keep) {
      error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
  }
}

// The Host a request names: the host's own address or "localhost", with no port or its port.
// Anything else is a page of another site that resolved its name to this machine.
bool PageHost::Impl::addressed_to_loopback(std::string_view host) const {
  auto port = std::to_string(acceptor.local_endpoint().port());
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (host == name) return true;
    if (host.starts_with(name) && host.substr(name.size()) == ":" + port) return true;
  }
  return false;
}

// The Origin of a page of this host: the host's own address or "localhost", with its port.
bool PageHost::Impl::from_own_page(std::string_view origin) const {
  auto port = std::to_string(acceptor.local_endpoint().port());
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

namespace {

// Why a request is refused; each text names what the host's own pages send.
constexpr std::string_view foreign_host = "the page host answers only requests addressed to 127.0.0.1 or localhost";
constexpr std::string_view foreign_origin = "the page host answers only its own pages";
constexpr std::string_view missing_call_label = "calls need X-Window-Label";
constexpr std::string_view missing_stream_label = "event streams need a label";
constexpr std::string_view missing_socket_label = "call sockets need a label";
constexpr std::string_view foreign_type = "calls send their arguments as application/json";
constexpr std::string_view foreign_fetch = "the page host serves its pages only to its own pages or to a navigation";

// Whether a Content-Type names JSON: "application/json", any case, parameters allowed.
bool json_content_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  constexpr std::string_view json = "application/json";
  if (type.size() != json.size()) return false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(type[i])) != json[i]) return false;
  }
  return true;
}

}  // namespace

// A call or an event stream is answered only for a page of this host as its runtime asks:
// addressed to a loopback name (a foreign name is another site rebound to this machine), from
// no Origin or the host's own (a page of another site open in the user's browser sends its
// own), naming its window, and, for a call, with JSON arguments. A browser sends a cross-site
// request with X-Window-Label or a JSON body only after asking permission, which the host never
// gives; without them the request is refused here.
std::optional<http::response<http::string_body>> PageHost::Impl::refusal(const http::request<http::string_body>& req,
                                                                         std::string_view label, Channel channel) const {
  auto refuse = [&](http::status status, std::string_view why) {
    return make_response(req, status, "application/json", platform::json_string(why));
  };
  if (!addressed_to_loopback(req[http::field::host])) return refuse(http::status::forbidden, foreign_host);
  if (auto origin = req.find(http::field::origin); origin != req.end() && !from_own_page(origin->value())) {
    return refuse(http::status::forbidden, foreign_origin);
  }
  if (label.empty()) {
    return refuse(http::status::forbidden, channel == Channel::call          ? missing_call_label
                                           : channel == Channel::call_socket ? missing_socket_label
                                                                             : missing_stream_label);
  }
  if (channel == Channel::call && !json_content_type(req[http::field::content_type])) {
    return refuse(http::status::unsupported_media_type, foreign_type);
  }
  return std::nullopt;
}

// A page is served under the same Host and Origin rules as a call: a database or backup
// window's page carries its connection record, password included, and opening a page for a
// label registers that window. A browser also says where a request comes from
// (Sec-Fetch-Site): a fetch, frame or script of another site is refused even when addressed to
// the loopback name, while a typed address or the host's own pages ("none", "same-origin")
// and clients that send no such header are served.
std::optional<http::response<http::string_body>> PageHost::Impl::page_refusal(const http::request<http::string_body>& req) const {
  auto refuse = [&](std::string_view why) {
    return make_response(req, http::status::forbidden, "application/json", platform::json_string(why));
  };
  if (!addressed_to_loopback(req[http::field::host])) return refuse(foreign_host);
  if (auto origin = req.find(http::field::origin); origin != req.end() && !from_own_page(origin->value())) {
    return refuse(foreign_origin);
  }
  if (auto site = req.find("Sec-Fetch-Site"); site != req.end() && site->value() != "same-origin" && site->value() != "none") {
    return refuse(foreign_fetch);
  }
  return std::nullopt;
}

PageHost::PageHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageHost::~PageHost() {
  asio::post(impl_->executor, [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
}

Result<std::unique_ptr<PageHost>, std::string> PageHost::start(asio::any_io_executor executor, Options options) {
  auto impl = std::make_shared<Impl>(executor, std::move(options));
  std::weak_ptr<Impl> weak = impl;
  platform::RegistryAppOptions app_options;
  app_options.config_dir = impl->options.config_dir;
  app_options.on_event = [weak](std::string_view label, std::string_view event, std::string_view payload) {
    if (auto i = weak.lock()) i->publish(label, event, payload);
  };
  app_options.on_close_requested = [weak](platform::Window& w) {
    if (auto i = weak.lock()) app::handle_close_requested(*i->registry, w);
  };
  impl->registry = std::make_shared<platform::RegistryApp>(std::move(app_options));
  impl->file_scope = std::make_shared<platform::FileScope>(impl->options.file_roots);
  // Commands that write what the user chose (a streamed export) ask the same scope.
  impl->registry->states().manage(impl->file_scope);

  error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), impl->options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Unexpected("cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " + ec.message());
  asio::co_spawn(executor, impl->accept_loop(), asio::detached);
  return std::unique_ptr<PageHost>(new PageHost(impl));
}

std::uint16_t PageHost::port() const { return impl_->acceptor.local_endpoint().port(); }

std::shared_ptr<platform::RegistryApp> PageHost::app() const { return impl_->registry; }

}  // namespace tessalune::page_host

#include "tools/page-host/page_host.hpp"

#include <list>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "app/startup.hpp"
#include "core/blocking.hpp"
#include "json/value.hpp"
#include "platform/file_access.hpp"
#include "platform/updater.hpp"
#include "platform/text.hpp"
#include "platform/uri.hpp"
#include "tools/bundle/assets.hpp"

namespace tessalune::page_host {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t max_request_body = std::size_t{256} << 20;  // larger page calls are refused
constexpr std::size_t event_backlog = 1024;                       // events queued per listener before it drops some

using ReplyChannel = asio::experimental::concurrent_channel<void(error_code, platform::Reply)>;
using EventChannel = asio::experimental::concurrent_channel<void(error_code, std::string)>;

struct Subscriber {
  std::string label;
  std::shared_ptr<EventChannel> channel;
};

}  // namespace

struct PageHost::Impl : std::enable_shared_from_this<PageHost::Impl> {
  asio::any_io_executor executor;
  Options options;
  tcp::acceptor acceptor;
  std::shared_ptr<platform::RegistryApp> app;
  std::shared_ptr<const platform::FileScope> files;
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
  http::response<http::string_body> page(const http::request<http::string_body>& req, std::string_view path,
                                         std::string_view query);
  asio::awaitable<http::response<http::string_body>> ipc(http::request<http::string_body> req, std::string command);
  bool addressed_to_loopback(std::string_view host) const;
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

// A call's answer as the page runtime reads it.
http::response<http::string_body> reply_response(const http::request<http::string_body>& req, platform::Reply reply) {
  switch (reply.kind) {
    case platform::Reply::Kind::Json: return make_response(req, http::status::ok, "application/json", std::move(reply.body));
    case platform::Reply::Kind::Bytes:
      return make_response(req, http::status::ok, "application/octet-stream", std::move(reply.body));
    case platform::Reply::Kind::Failure:
      return make_response(req, http::status::bad_request, "application/json", std::move(reply.body));
  }
  return make_response(req, http::status::internal_server_error, "application/json", "null");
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
      auto config = app->window_config(*label);
      if (!config) {
        platform::WindowConfig c;
        c.label = *label;
        c.page = std::string(path.substr(1));
        (void)app->build_window(c);
      } else {
        *bytes = with_init_scripts(std::move(*bytes), config->init_scripts);
      }
    }
  }
  return make_response(req, http::status::ok, asset->mime, std::move(*bytes));
}

asio::awaitable<http::response<http::string_body>> PageHost::Impl::ipc(http::request<http::string_body> req,
                                                                       std::string command) {
  std::string label(req["X-Window-Label"]);
  auto json = [&](http::status s, std::string body) { return make_response(req, s, "application/json", std::move(body)); };

  if (command.starts_with("plugin:")) {
    // The shell's own facilities, as far as a display-less host has them.
    if (command.starts_with("plugin:window|")) {
      auto w = app->get_window(label);
      if (!w) co_return json(http::status::bad_request, platform::json_string("window not found"));
      auto op = std::string_view(command).substr(std::string_view("plugin:window|").size());
      if (op == "close")
        (void)w->close();
      else if (op == "destroy")
        app->destroy(label);
      else if (op == "show")
        (void)w->show();
      co_return json(http::status::ok, "null");
    }
    if (command.starts_with("plugin:fs|")) {
      if (label.empty() || !addressed_to_loopback(req[http::field::host])) {
        co_return json(http::status::forbidden, platform::json_string("file calls need X-Window-Label and a loopback Host"));
      }
      auto operation = command.substr(std::string_view("plugin:fs|").size());
      // A named job: g++ 12 destroys a lambda temporary of a co_await expression twice.
      auto job = [scope = files, operation, body = std::move(req.body())] {
        return platform::file_facility_call(operation, body, *scope);
      };
      auto done = co_await core::run_blocking(std::move(job));
      if (!done) co_return json(http::status::internal_server_error, platform::json_string(done.error().display()));
      if (*done) co_return reply_response(req, std::move(**done));
    }
    if (command.starts_with("plugin:updater|") && options.updater) {
      // Progress goes to the asking window's event stream.
      platform::ProgressSink progress = [shell = app, label](std::string payload) {
        (void)shell->emit_to(label, platform::update_progress_event, payload);
      };
      auto operation = command.substr(std::string_view("plugin:updater|").size());
      auto reply = co_await options.updater->call(std::move(operation), std::move(progress));
      if (reply) co_return reply_response(req, std::move(*reply));
    }
    if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
      auto args = json::parse_value(req.body());
      const json::Value* event = args ? args->find("event") : nullptr;
      const json::Value* payload = args ? args->find("payload") : nullptr;
      const json::Value* target = args ? args->find("target") : nullptr;
      std::string payload_text = payload ? json::to_text(*payload) : "null";
      if (event == nullptr || event->type() != json::Type::string) {
        co_return json(http::status::bad_request, platform::json_string("invalid event name"));
      }
      Result<void, std::string> sent;
      if (command == "plugin:event|emit") {
        sent = app->emit(event->as_string(), payload_text);
      } else if (target == nullptr || target->type() != json::Type::string) {
        co_return json(http::status::bad_request, platform::json_string("emit_to needs a target window label"));
      } else {
        sent = app->emit_to(target->as_string(), event->as_string(), payload_text);
      }
      if (!sent) co_return json(http::status::bad_request, platform::json_string(sent.error()));
      co_return json(http::status::ok, "null");
    }
    co_return make_response(req, http::status::not_found, "text/plain; charset=utf-8", platform::command_not_found(command));
  }

  auto channel = std::make_shared<ReplyChannel>(executor, 1);
  auto type = std::string(req[http::field::content_type]);
  platform::CommandCall call{
      command, std::move(req.body()), type.starts_with("application/octet-stream"), label, app, [channel](platform::Reply r) {
        channel->try_send(error_code{}, std::move(r));
      }};
  if (!options.handler || !options.handler(std::move(call))) {
    co_return make_response(req, http::status::not_found, "text/plain; charset=utf-8", platform::command_not_found(command));
  }
  auto [ec, reply] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return json(http::status::internal_server_error, platform::json_string("the call was dropped"));
  co_return reply_response(req, std::move(reply));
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
  while (!wec) {
    auto [ec, message] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    auto [e2, n] = co_await asio::async_write(socket, asio::buffer(message), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (e2) break;
  }
  std::lock_guard lock(subscribers_mutex);
  subscribers.erase(me);
  co_return false;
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
      } else {
        res = co_await ipc(std::move(req), decoded->substr(5));
      }
    } else if (*decoded == "/events" && req.method() == http::verb::get) {
      auto label = platform::query_param(query, "label").value_or("");
      co_await serve_events(socket, label);
      co_return;
    } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
      res = page(req, *decoded, query);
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
    if (auto i = weak.lock()) app::handle_close_requested(*i->app, w);
  };
  impl->app = std::make_shared<platform::RegistryApp>(std::move(app_options));
  impl->files = std::make_shared<const platform::FileScope>(impl->options.file_roots);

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

std::shared_ptr<platform::RegistryApp> PageHost::app() const { return impl_->app; }

}  // namespace tessalune::page_host

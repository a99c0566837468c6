// The multiplexed connection: one strand owns the socket, the FIFO of pending slots, the
// outgoing bytes and the reader and writer coroutines of the current connection. Each
// connection has a generation number; a reader or writer of an older generation that wakes up
// after a reconnect touches nothing.
#include "redis/client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>

#include "core/async_mutex.hpp"
#include "redis/parser.hpp"

namespace tessalune::redis {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t read_chunk = 64 * 1024;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Task<std::size_t> read_some(asio::mutable_buffer buffer, error_code& ec) = 0;
  virtual Task<void> write_all(asio::const_buffer buffer, error_code& ec) = 0;
  // Writes what the connection takes at once without waiting (none where it cannot say): the
  // bytes written; would_block is not an error.
  virtual std::size_t write_now(asio::const_buffer buffer, error_code& ec) = 0;
  virtual void close() = 0;
};

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(tcp::socket socket) : socket_(std::move(socket)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);  // write_now never waits; the asynchronous reads and writes are as before
  }
  Task<std::size_t> read_some(asio::mutable_buffer buffer, error_code& ec) override {
    co_return co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  }
  Task<void> write_all(asio::const_buffer buffer, error_code& ec) override {
    co_await asio::async_write(socket_, buffer, asio::redirect_error(asio::use_awaitable, ec));
  }
  std::size_t write_now(asio::const_buffer buffer, error_code& ec) override {
    if (!socket_.non_blocking()) return 0;
    const std::size_t n = socket_.write_some(buffer, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
    return n;
  }
  void close() override {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
};

class TlsTransport final : public Transport {
 public:
  explicit TlsTransport(std::unique_ptr<asio::ssl::stream<tcp::socket>> stream) : stream_(std::move(stream)) {}
  Task<std::size_t> read_some(asio::mutable_buffer buffer, error_code& ec) override {
    co_return co_await stream_->async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
  }
  Task<void> write_all(asio::const_buffer buffer, error_code& ec) override {
    co_await asio::async_write(*stream_, buffer, asio::redirect_error(asio::use_awaitable, ec));
  }
  // TLS records are written by the stream's own asynchronous writes only.
  std::size_t write_now(asio::const_buffer, error_code&) override { return 0; }
  void close() override {
    error_code ignored;
    stream_->lowest_layer().close(ignored);
  }

 private:
  std::unique_ptr<asio::ssl::stream<tcp::socket>> stream_;
};

struct Pending {
  explicit Pending(const asio::any_io_executor& ex, std::size_t n) : expected(n), timer(ex) {}
  std::size_t expected;
  std::vector<Reply> replies;
  bool done = false;
  bool abandoned = false;  // its request timed out: the replies are thrown away on arrival
  std::optional<RedisError> failure;
  asio::steady_timer timer;
  RepliesThen then;    // a request of pipeline_then: called once, where it is done, fails or times out
  RepliesBegin begin;  // shown the bytes that begin its replies, where a read begins with them
  // The reply limit runs from the last bytes the connection received: a large reply that is
  // still arriving (a 100,000-field hash on a busy machine) is not cut off while it flows.
  std::chrono::steady_clock::time_point deadline;
};

RedisError io_error(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
    return RedisError(RedisErrorKind::Closed);
  return RedisError(RedisErrorKind::Io, ec.message());
}

// OpenSSL's reason for a TLS failure, with its error queue emptied.
std::string tls_reason(const error_code& ec) {
  std::string text = ec.message();
  ERR_clear_error();
  return text;
}

// A handshake that failed on the server's certificate: which check failed, in OpenSSL's words
// first, and what it means for this connection's settings. Every verification failure reads
// "certificate verify failed" on its own, whatever the cause.
std::string certificate_reason(SSL* ssl, const RedisOptions& o) {
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return {};
  std::string text = fmt::format("the server's certificate was refused: {}", X509_verify_cert_error_string(result));
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      text += o.tls && o.tls->ca
                  ? " (it is not signed by the CA certificate this connection names)"
                  : " (no CA certificate is chosen, and none of the system's signed it: choose the CA that signed the "
                    "server's certificate)";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      text += fmt::format(" (it is not made out to '{}', the host this connection names)", o.host);
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED: text += " (it has expired)"; break;
    case X509_V_ERR_CERT_NOT_YET_VALID: text += " (it is not valid yet)"; break;
    default: break;
  }
  return text;
}

}  // namespace

struct RedisClient::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, RedisOptions o) : base(ex), strand(asio::make_strand(ex)), options(std::move(o)) {}
  asio::any_io_executor base;  // what the strand runs on, for another connection's own strand
  asio::any_io_executor strand;
  RedisOptions options;
  std::shared_ptr<asio::ssl::context> tls;
  std::shared_ptr<Transport> transport;  // none while disconnected
  std::uint64_t generation = 0;
  std::deque<std::shared_ptr<Pending>> fifo;
  std::string outbox;
  bool writing = false;
  bool closed = false;  // the last copy of the client went, or close() gave up on it
  core::AsyncMutex connect_lock;
};

namespace {

using State = RedisClient::State;

// Ends the current connection: every slot waiting on it fails with `error`.
void drop_connection(State& s, const RedisError& error) {
  if (s.transport) s.transport->close();
  s.transport.reset();
  ++s.generation;
  s.writing = false;
  s.outbox.clear();
  auto fifo = std::move(s.fifo);
  s.fifo.clear();
  for (auto& p : fifo) {
    p->done = true;
    p->failure = error;
    p->timer.cancel();
  }
  // Called once the connection's state is whole again: a `then` may make its next request.
  for (auto& p : fifo) {
    if (!p->then || p->abandoned) continue;
    auto then = std::move(p->then);
    p->then = nullptr;
    then(Unexpected(error));
  }
}

// One reply from the current connection into the slot at the front of the FIFO.
bool deliver(State& s, Reply reply) {
  if (reply.kind == ReplyKind::Push) return true;  // no push channel: dropped
  if (s.fifo.empty()) return false;
  auto& front = s.fifo.front();
  front->replies.push_back(std::move(reply));
  if (front->replies.size() < front->expected) return true;
  auto done = std::move(front);
  s.fifo.pop_front();
  done->done = true;
  if (done->abandoned) return true;
  done->timer.cancel();
  if (done->then) {
    auto then = std::move(done->then);
    done->then = nullptr;
    then(std::move(done->replies));
  }
  return true;
}

Task<void> reader(std::shared_ptr<State> s, std::shared_ptr<Transport> t, std::uint64_t generation, RespParser parser) {
  std::vector<char> buffer(read_chunk);
  for (;;) {
    error_code ec;
    const std::size_t n = co_await t->read_some(asio::buffer(buffer), ec);
    if (s->generation != generation) co_return;
    if (ec) {
      drop_connection(*s, io_error(ec));
      co_return;
    }
    // Bytes that begin the replies of the request at the front: shown to it before they are read.
    if (!s->fifo.empty() && s->fifo.front()->begin && s->fifo.front()->replies.empty() && parser.idle()) {
      auto begin = std::move(s->fifo.front()->begin);
      s->fifo.front()->begin = nullptr;
      if (!s->fifo.front()->abandoned) begin(std::string_view(buffer.data(), n));
      if (s->generation != generation) co_return;
    }
    parser.feed(std::string_view(buffer.data(), n));
    if (s->options.response_timeout.count() > 0) {
      const auto extended = std::chrono::steady_clock::now() + s->options.response_timeout;
      for (auto& waiting : s->fifo) waiting->deadline = extended;
    }
    for (;;) {
      auto reply = parser.next();
      if (!reply) {
        drop_connection(*s, RedisError(RedisErrorKind::Protocol, reply.error()));
        co_return;
      }
      if (!*reply) break;
      if (!deliver(*s, std::move(**reply))) {
        drop_connection(*s, RedisError(RedisErrorKind::Protocol, "a reply came that no request asked for"));
        co_return;
      }
      // A request made from a reply's `then` may have found the connection broken.
      if (s->generation != generation) co_return;
    }
  }
}

Task<void> writer(std::shared_ptr<State> s, std::shared_ptr<Transport> t, std::uint64_t generation) {
  while (s->generation == generation && !s->outbox.empty()) {
    std::string chunk = std::move(s->outbox);
    s->outbox.clear();
    error_code ec;
    co_await t->write_all(asio::buffer(chunk), ec);
    if (s->generation != generation) co_return;
    if (ec) {
      drop_connection(*s, io_error(ec));
      co_return;
    }
  }
  s->writing = false;
}

// Writes the outbox: at once, as far as the socket takes it without waiting, so a request goes
// out from where it is made; the writer takes over only the rest.
void start_writer(const std::shared_ptr<State>& s) {
  if (s->writing || !s->transport || s->outbox.empty()) return;
  error_code ec;
  const std::size_t written = s->transport->write_now(asio::buffer(s->outbox), ec);
  if (ec) {
    drop_connection(*s, io_error(ec));
    return;
  }
  s->outbox.erase(0, written);
  if (s->outbox.empty()) return;
  s->writing = true;
  asio::co_spawn(s->strand, writer(s, s->transport, s->generation), asio::detached);
}

bool is_ip_address(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// Reads replies of the handshake straight from the transport, before the reader runs.
Task<Result<Reply, RedisError>> read_one(Transport& t, RespParser& parser) {
  std::vector<char> buffer(4096);
  for (;;) {
    auto reply = parser.next();
    if (!reply) co_return Unexpected(RedisError(RedisErrorKind::Protocol, reply.error()));
    if (*reply) co_return std::move(**reply);
    error_code ec;
    const std::size_t n = co_await t.read_some(asio::buffer(buffer), ec);
    if (ec) co_return Unexpected(io_error(ec));
    parser.feed(std::string_view(buffer.data(), n));
  }
}

// TCP, TLS and HELLO, within the connect time limit. Runs on the strand.
Task<Result<void, RedisError>> connect_once(std::shared_ptr<State> s) {
  const RedisOptions& o = s->options;
  auto timed_out = std::make_shared<bool>(false);
  auto closer = std::make_shared<std::shared_ptr<Transport>>();
  tcp::resolver resolver(s->strand);
  tcp::socket socket(s->strand);
  asio::steady_timer watchdog(s->strand);
  watchdog.expires_after(o.connect_timeout);
  watchdog.async_wait([timed_out, closer, &resolver, &socket](const error_code& ec) {
    if (ec) return;
    *timed_out = true;
    resolver.cancel();
    error_code ignored;
    socket.close(ignored);
    if (*closer) (*closer)->close();
  });
  struct Disarm {
    asio::steady_timer& timer;
    ~Disarm() { timer.cancel(); }
  } disarm{watchdog};
  auto timeout_or = [&](RedisError e) -> RedisError {
    return *timed_out ? RedisError(RedisErrorKind::ConnectTimeout) : std::move(e);
  };

  error_code ec;
  auto endpoints = co_await resolver.async_resolve(o.host, std::to_string(o.port), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Unexpected(timeout_or(RedisError(RedisErrorKind::Io, ec.message())));
  if (*timed_out) co_return Unexpected(RedisError(RedisErrorKind::ConnectTimeout));
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || *timed_out) co_return Unexpected(timeout_or(RedisError(RedisErrorKind::Io, ec.message())));
  socket.set_option(tcp::no_delay(true), ec);

  std::shared_ptr<Transport> transport;
  if (o.tls) {
    auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), *s->tls);
    if (o.tls->insecure) {
      stream->set_verify_mode(asio::ssl::verify_none);
    } else {
      stream->set_verify_mode(asio::ssl::verify_peer);
      // OpenSSL's own check of the name, so that a mismatch is told as one (a verify callback's
      // refusal leaves no reason behind).
      X509_VERIFY_PARAM* param = SSL_get0_param(stream->native_handle());
      if (is_ip_address(o.host))
        X509_VERIFY_PARAM_set1_ip_asc(param, o.host.c_str());
      else
        X509_VERIFY_PARAM_set1_host(param, o.host.c_str(), o.host.size());
    }
    if (!is_ip_address(o.host)) SSL_set_tlsext_host_name(stream->native_handle(), o.host.c_str());
    auto* raw = stream.get();
    transport = std::make_shared<TlsTransport>(std::move(stream));
    *closer = transport;
    co_await raw->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || *timed_out) {
      std::string reason = tls_reason(ec);
      if (auto why = certificate_reason(raw->native_handle(), o); !why.empty()) reason += ": " + why;
      co_return Unexpected(timeout_or(RedisError(RedisErrorKind::Tls, std::move(reason))));
    }
  } else {
    transport = std::make_shared<TcpTransport>(std::move(socket));
    *closer = transport;
  }

  Command hello{"HELLO", "3"};
  if (o.password) {
    hello.push_back("AUTH");
    hello.push_back(o.username.value_or("default"));
    hello.push_back(*o.password);
  }
  std::string bytes;
  encode_command(bytes, hello);
  co_await transport->write_all(asio::buffer(bytes), ec);
  if (ec || *timed_out) co_return Unexpected(timeout_or(io_error(ec)));
  RespParser parser;
  auto answer = co_await read_one(*transport, parser);
  if (!answer) co_return Unexpected(timeout_or(std::move(answer.error())));
  if (answer->is_error()) {
    // A server whose default user is off asks for a login the connection does not give: its
    // words come first, then what to do.
    if (!o.password && answer->text.starts_with("NOAUTH"))
      co_return Unexpected(
          RedisError(RedisErrorKind::Handshake,
                     answer->text + " (the server asks for a login: give this connection a user name and password)"));
    co_return Unexpected(RedisError(RedisErrorKind::Handshake, answer->text));
  }
  if (answer->kind != ReplyKind::Map)
    co_return Unexpected(RedisError(RedisErrorKind::Handshake, "the server does not speak RESP3"));
  if (s->closed) {  // given up while connecting: the connection is not kept
    transport->close();
    co_return Unexpected(RedisError(RedisErrorKind::Stopped));
  }

  s->transport = transport;
  ++s->generation;
  asio::co_spawn(s->strand, reader(s, transport, s->generation, std::move(parser)), asio::detached);
  start_writer(s);
  co_return Result<void, RedisError>();
}

Task<Result<void, RedisError>> ensure_connected(std::shared_ptr<State> s) {
  if (s->transport) co_return Result<void, RedisError>();
  auto guard = co_await s->connect_lock.lock();
  if (s->transport) co_return Result<void, RedisError>();
  if (s->closed) co_return Unexpected(RedisError(RedisErrorKind::Closed));
  co_return co_await connect_once(s);
}

Task<Result<std::vector<Reply>, RedisError>> run_request(std::shared_ptr<State> s, std::vector<Command> commands) {
  if (commands.empty()) co_return std::vector<Reply>{};
  auto connected = co_await ensure_connected(s);
  if (!connected) co_return Unexpected(std::move(connected.error()));
  auto p = std::make_shared<Pending>(s->strand, commands.size());
  for (const auto& c : commands) encode_command(s->outbox, c);
  s->fifo.push_back(p);
  start_writer(s);
  const bool limited = s->options.response_timeout.count() > 0;
  p->deadline =
      limited ? std::chrono::steady_clock::now() + s->options.response_timeout : std::chrono::steady_clock::time_point::max();
  while (!p->done && std::chrono::steady_clock::now() < p->deadline) {
    p->timer.expires_at(p->deadline);
    error_code ec;
    co_await p->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!p->done) {
    p->abandoned = true;  // keeps its slot: its replies are read and dropped when they come
    co_return Unexpected(RedisError(RedisErrorKind::ResponseTimeout));
  }
  if (p->failure) co_return Unexpected(std::move(*p->failure));
  co_return std::move(p->replies);
}

// A request of pipeline_then, on the strand: queued and written at once on a live connection;
// otherwise through run_request, which makes the connection again first.
void submit_then(const std::shared_ptr<State>& s, std::vector<Command> commands, RepliesThen then, RepliesBegin begin) {
  if (commands.empty() || !s->transport) {
    asio::co_spawn(
        s->strand,
        [](std::shared_ptr<State> s, std::vector<Command> commands, RepliesThen then) -> Task<void> {
          then(co_await run_request(std::move(s), std::move(commands)));
        }(s, std::move(commands), std::move(then)),
        asio::detached);
    return;
  }
  auto p = std::make_shared<Pending>(s->strand, commands.size());
  p->then = std::move(then);
  p->begin = std::move(begin);
  for (const auto& c : commands) encode_command(s->outbox, c);
  s->fifo.push_back(p);
  if (s->options.response_timeout.count() > 0) {
    p->deadline = std::chrono::steady_clock::now() + s->options.response_timeout;
    // As run_request waits: the limit runs again from each arrival of bytes.
    struct Watch {
      std::shared_ptr<Pending> p;
      void operator()(const error_code&) {
        if (p->done || p->abandoned) return;
        if (std::chrono::steady_clock::now() < p->deadline) {
          p->timer.expires_at(p->deadline);
          p->timer.async_wait(Watch{std::move(p)});
          return;
        }
        p->abandoned = true;  // keeps its slot: its replies are read and dropped when they come
        auto then = std::move(p->then);
        p->then = nullptr;
        then(Unexpected(RedisError(RedisErrorKind::ResponseTimeout)));
      }
    };
    p->timer.expires_at(p->deadline);
    p->timer.async_wait(Watch{p});
  }
  start_writer(s);
}

}  // namespace

struct RedisClient::Handle {
  std::shared_ptr<State> state;
  ~Handle() {
    auto s = state;
    asio::post(s->strand, [s] {
      s->closed = true;
      drop_connection(*s, RedisError(RedisErrorKind::Closed));
    });
  }
};

Task<Result<RedisClient, RedisError>> RedisClient::connect(asio::any_io_executor executor, RedisOptions options) {
  auto state = std::make_shared<State>(executor, std::move(options));
  if (state->options.tls) {
    const RedisTlsOptions& t = *state->options.tls;
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    error_code ec;
    if (t.ca) {
      ctx->add_certificate_authority(asio::buffer(*t.ca), ec);
      if (ec) co_return Unexpected(RedisError(RedisErrorKind::Tls, "root certificate: " + tls_reason(ec)));
    } else {
      ctx->set_default_verify_paths(ec);
    }
    if (t.cert && t.key) {
      ctx->use_certificate_chain(asio::buffer(*t.cert), ec);
      if (ec) co_return Unexpected(RedisError(RedisErrorKind::Tls, "client certificate: " + tls_reason(ec)));
      ctx->use_private_key(asio::buffer(*t.key), asio::ssl::context::pem, ec);
      if (ec) co_return Unexpected(RedisError(RedisErrorKind::Tls, "client key: " + tls_reason(ec)));
    }
    state->tls = std::move(ctx);
  }
  auto handle = std::make_shared<Handle>();
  handle->state = state;
  auto opened = co_await asio::co_spawn(state->strand, connect_once(state), asio::use_awaitable);
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return RedisClient(std::move(handle));
}

Task<Result<Reply, RedisError>> RedisClient::command(Command command) const {
  std::vector<Command> one;
  one.push_back(std::move(command));
  auto replies = co_await pipeline(std::move(one));
  if (!replies) co_return Unexpected(std::move(replies.error()));
  co_return std::move(replies->front());
}

Task<Result<std::vector<Reply>, RedisError>> RedisClient::pipeline(std::vector<Command> commands) const {
  if (!handle_) co_return Unexpected(RedisError(RedisErrorKind::Closed));
  auto s = handle_->state;
  co_return co_await asio::co_spawn(s->strand, run_request(s, std::move(commands)), asio::use_awaitable);
}

void RedisClient::pipeline_then(std::vector<Command> commands, RepliesThen then, RepliesBegin begin) const {
  if (!handle_) {
    then(Unexpected(RedisError(RedisErrorKind::Closed)));
    return;
  }
  auto s = handle_->state;
  // Inside the strand (a `then` making its next request) it runs here and now.
  asio::dispatch(s->strand, [s, commands = std::move(commands), then = std::move(then), begin = std::move(begin)]() mutable {
    submit_then(s, std::move(commands), std::move(then), std::move(begin));
  });
}

Task<Result<RedisClient, RedisError>> RedisClient::open_another(std::chrono::milliseconds response_timeout) const {
  if (!handle_) co_return Unexpected(RedisError(RedisErrorKind::Closed));
  const auto& from = *handle_->state;
  auto state = std::make_shared<State>(from.base, from.options);
  state->options.response_timeout = response_timeout;
  state->tls = from.tls;
  auto handle = std::make_shared<Handle>();
  handle->state = state;
  auto opened = co_await asio::co_spawn(state->strand, connect_once(state), asio::use_awaitable);
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return RedisClient(std::move(handle));
}

void RedisClient::close() const {
  if (!handle_) return;
  auto s = handle_->state;
  asio::post(s->strand, [s] {
    s->closed = true;
    drop_connection(*s, RedisError(RedisErrorKind::Stopped));
  });
}

Task<std::size_t> RedisClient::pending_slots() const {
  if (!handle_) co_return 0;
  auto s = handle_->state;
  auto count = [](std::shared_ptr<State> st) -> Task<std::size_t> { co_return st->fifo.size(); };
  co_return co_await asio::co_spawn(s->strand, count(s), asio::use_awaitable);
}

}  // namespace tessalune::redis

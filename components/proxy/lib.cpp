#include "proxy/lib.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/connector.hpp"
#include "proxy/session.hpp"

namespace tessalune::proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using OpenOutcome = Result<void, ProxyError>;

constexpr int listen_backlog = 1024;  // clients may connect before the accept loop gets to them
constexpr auto accept_retry_pause = std::chrono::milliseconds(100);

// Hands the session thread's outcome to the awaiting coroutine, whichever comes first: the
// outcome, or the coroutine giving up (cancellation), which marks the session abandoned.
struct OpenWaiter {
  std::mutex mutex;
  std::optional<OpenOutcome> outcome;
  std::move_only_function<void(OpenOutcome)> resume;
  detail::AbandonFlag abandoned = std::make_shared<std::atomic<bool>>(false);

  void deliver(OpenOutcome result) {
    std::move_only_function<void(OpenOutcome)> target;
    {
      std::lock_guard lock(mutex);
      if (!resume) {
        if (!outcome) outcome = std::move(result);
        return;
      }
      target = std::move(resume);
      resume = nullptr;
    }
    target(std::move(result));
  }
};

// Starts a session bridged to `local` and waits until its channel is open or it failed.
Task<OpenOutcome> open_session(detail::SessionRequest request, int local) {
  auto waiter = std::make_shared<OpenWaiter>();
  detail::start_session(
      std::move(request), local, [waiter](OpenOutcome r) { waiter->deliver(std::move(r)); }, waiter->abandoned);
  // Named, not a temporary of the co_await: g++ 12 destroys such temporaries twice.
  auto initiation = [waiter](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    // Completion always goes back through the awaiting coroutine's executor. The count of
    // outstanding work travels inside the posted completion and ends on the context's own
    // thread: the session's thread keeps no count once it has posted. A count it let go of
    // later could land after the context was gone, on whatever context took its place, and
    // stop that one's threads.
    auto resume = [handler = std::move(handler), work = std::move(work), slot](OpenOutcome r) mutable {
      auto home = asio::prefer(work, asio::execution::outstanding_work.untracked);
      asio::post(home, [handler = std::move(handler), slot, r = std::move(r), work = std::move(work)]() mutable {
        auto s = slot;
        if (s.is_connected()) s.clear();
        std::move(handler)(std::move(r));
      });
    };
    std::optional<OpenOutcome> ready;
    {
      std::lock_guard lock(waiter->mutex);
      if (waiter->outcome) {
        ready = std::move(waiter->outcome);
      } else {
        waiter->resume = std::move(resume);
      }
    }
    if (ready) {
      // `resume` was not stored: the outcome arrived first.
      auto immediate = std::move(resume);
      immediate(std::move(*ready));
      return;
    }
    if (slot.is_connected()) {
      slot.assign([waiter](asio::cancellation_type) {
        waiter->abandoned->store(true);
        waiter->deliver(Unexpected(ProxyError::ssh(std::string(disconnected))));
      });
    }
  };
  OpenOutcome outcome =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(OpenOutcome)>(std::move(initiation), asio::use_awaitable);
  co_return outcome;
}

std::string sockets_error() { return std::strerror(errno); }

detail::SessionRequest request_of(config::SshProxyConfig settings, std::string host, std::uint16_t port, std::string originator,
                                  std::uint16_t originator_port) {
  return detail::SessionRequest{std::move(settings), std::move(host),           port,  std::move(originator),
                                originator_port,     KnownHostStore::process(), false, {}};
}

}  // namespace

TunnelStream& TunnelStream::operator=(TunnelStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    dropped_ = std::move(other.dropped_);
  }
  return *this;
}

TunnelStream::~TunnelStream() {
  if (fd_ >= 0) ::close(fd_);
}

Task<Result<TunnelStream, ProxyError>> ssh_connect(config::SshProxyConfig config, std::string host, std::uint16_t port,
                                                   std::string originator_address, std::uint16_t originator_port) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) co_return Unexpected(ProxyError::io(sockets_error()));
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  TunnelStream mine(pair[0], dropped);
  detail::SessionRequest request =
      request_of(std::move(config), std::move(host), port, std::move(originator_address), originator_port);
  request.broken = [dropped](const ProxyError&) { dropped->store(true); };
  auto opened = co_await open_session(std::move(request), pair[1]);
  if (!opened) co_return Unexpected(std::move(opened.error()));
  co_return std::move(mine);
}

Task<Result<TunnelStream, ProxyError>> open_tunnel_stream(config::SshProxyConfig config, std::string host, std::uint16_t port) {
  std::string originator = "127.0.0.1";  // named: see open_session
  auto stream = co_await ssh_connect(std::move(config), std::move(host), port, std::move(originator), 0);
  co_return stream;
}

std::string format_host_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// ---- local forwarding ---------------------------------------------------------------------

namespace {

// What the sessions of one local forward report when they fail; read by the tunnel's user.
struct ForwardFailures {
  std::mutex mutex;
  std::optional<ProxyError> latest;
  void note(ProxyError error) {
    std::lock_guard held(mutex);
    latest = std::move(error);
  }
};

}  // namespace

struct TunnelStop::State {
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<tcp::acceptor> listener;
  std::shared_ptr<ForwardFailures> failures;
  State(asio::strand<asio::any_io_executor> s, std::shared_ptr<tcp::acceptor> l, std::shared_ptr<ForwardFailures> f)
      : strand(std::move(s)), listener(std::move(l)), failures(std::move(f)) {}
  void close() {
    asio::post(strand, [listener = listener] {
      boost::system::error_code ignored;
      listener->close(ignored);
    });
  }
  ~State() { close(); }
};

void TunnelStop::stop() const {
  if (state_) state_->close();
}

std::optional<ProxyError> TunnelStop::failure() const {
  if (!state_) return std::nullopt;
  std::lock_guard held(state_->failures->mutex);
  return state_->failures->latest;
}

namespace {

// Carries one accepted connection through a session and channel of its own; a failed
// session closes the connection without a byte sent to it.
void tunnel_forward_connection(tcp::socket local, tcp::endpoint peer, config::SshProxyConfig settings, std::string target_host,
                               std::uint16_t target_port, std::shared_ptr<ForwardFailures> failures) {
  boost::system::error_code ec;
  // An answer that reaches the session in parts is written in parts; held back until the
  // reader acknowledged the first, the second waited 40 ms.
  local.set_option(tcp::no_delay(true), ec);
  const int fd = local.release(ec);
  if (ec) return;
  auto request = request_of(std::move(settings), std::move(target_host), target_port, peer.address().to_string(), peer.port());
  request.reset_on_failure = true;
  request.broken = [failures](const ProxyError& error) { failures->note(error); };
  detail::start_session(
      std::move(request), fd,
      [failures](OpenOutcome opened) {
        if (!opened) failures->note(std::move(opened.error()));
      },
      std::make_shared<std::atomic<bool>>(false));
}

Task<void> tunnel_accept_loop(std::shared_ptr<tcp::acceptor> listener, config::SshProxyConfig settings, std::string target_host,
                              std::uint16_t target_port, std::shared_ptr<ForwardFailures> failures) {
  for (;;) {
    tcp::endpoint peer;
    auto [ec, socket] = co_await listener->async_accept(peer, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !listener->is_open()) break;
    // A failed accept (the process out of descriptors, a peer gone before it was taken) is
    // dropped; the listener goes on serving after a pause, so a lasting failure cannot spin.
    if (ec) {
      asio::steady_timer pause(co_await asio::this_coro::executor, accept_retry_pause);
      auto [ignored] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ignored;
      continue;
    }
    tunnel_forward_connection(std::move(socket), peer, settings, target_host, target_port, failures);
  }
  boost::system::error_code ignored;
  listener->close(ignored);
}

Task<Result<void, ProxyError>> probe_tunnel(config::SshProxyConfig settings, std::string target_host, std::uint16_t target_port) {
  std::string originator = "127.0.0.1";  // named: see open_session
  auto trial = co_await ssh_connect(std::move(settings), std::move(target_host), target_port, std::move(originator), 0);
  if (!trial) co_return Unexpected(std::move(trial.error()));
  co_return Result<void, ProxyError>();  // dropping the stream ends the trial session
}

}  // namespace

Task<Result<SshTunnel, ProxyError>> start_ssh_tunnel(config::SshProxyConfig settings, std::string target_host,
                                                     std::uint16_t target_port) {
  if (auto probed = co_await probe_tunnel(settings, target_host, target_port); !probed) co_return Unexpected(probed.error());
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto listener = std::make_shared<tcp::acceptor>(strand);
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener->open(loopback.protocol(), ec);
  if (!ec) listener->bind(loopback, ec);
  if (!ec) listener->listen(listen_backlog, ec);
  if (ec) co_return Unexpected(ProxyError::io(ec.message()));
  const tcp::endpoint local = listener->local_endpoint(ec);
  if (ec) co_return Unexpected(ProxyError::io(ec.message()));
  auto failures = std::make_shared<ForwardFailures>();
  asio::co_spawn(strand, tunnel_accept_loop(listener, std::move(settings), std::move(target_host), target_port, failures),
                 asio::detached);
  co_return SshTunnel{local, TunnelStop(std::make_shared<TunnelStop::State>(strand, listener, failures))};
}

// ---- HTTP connector -----------------------------------------------------------------------

namespace {

class SshHttpConnector final : public http::Connector {
 public:
  explicit SshHttpConnector(config::SshProxyConfig settings)
      : settings_(std::make_shared<const config::SshProxyConfig>(std::move(settings))) {}

  Result<void, std::string> carry(const http::ConnectTarget& target, int stream, http::ConnectReport report) override {
    if (target.host.empty()) return Unexpected(std::string("no host in URL"));
    if (target.port == 0) return Unexpected(std::string("scheme is unknown and port is empty"));
    auto request = request_of(*settings_, target.host, target.port, "127.0.0.1", 0);
    detail::start_session(
        std::move(request), stream,
        [report](OpenOutcome opened) {
          if (!opened) report.fail(opened.error().display());
        },
        std::make_shared<std::atomic<bool>>(false));
    return {};
  }

 private:
  std::shared_ptr<const config::SshProxyConfig> settings_;
};

}  // namespace

std::shared_ptr<http::Connector> ssh_http_connector(config::SshProxyConfig settings) {
  return std::make_shared<SshHttpConnector>(std::move(settings));
}

}  // namespace tessalune::proxy

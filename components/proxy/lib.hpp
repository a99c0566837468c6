#pragma once
// The SSH tunnel: how clients reach a server through an SSH server named in a connection's
// settings. Three ways in, all resting on ssh_connect:
//
//   tunnelled stream   open_tunnel_stream: a local socket bridged to one channel (PostgreSQL,
//                      Quenbase, Redis clients)
//   local forwarding   start_ssh_tunnel: a listener on 127.0.0.1 whose every connection gets a
//                      channel of its own (MySQL, SQL Server, the dump tools)
//   HTTP connector     ssh_http_connector: every new connection of an HTTP client
//
// Every channel runs in an SSH session of its own (TCP connection, handshake with the host-key
// check of known_hosts.hpp, login), on a thread of its own; nothing is pooled or shared between
// two sessions but the known-host store. A session ends with its channel: when its user closes
// the local socket, or when the server or the network ends it, in which case the local socket
// is closed under its user (never left waiting).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "proxy/error.hpp"
#include "proxy/known_hosts.hpp"

namespace tessalune::http {
class Connector;
}

namespace tessalune::proxy {

// The caller's end of a tunnelled stream: a connected local stream socket (blocking, close on
// exec) whose peer is bridged to one direct-tcpip channel. Reading gives the channel's data
// stream (0 at its end); writing sends channel data; shutting down the sending side sends the
// channel's EOF; closing the socket closes the channel and ends its SSH session.
//
// The socket ends the same way whether the far server closed the channel or the SSH session
// dropped; `dropped()` tells the two apart, so that the stream's user can report the tunnel's
// drop rather than the server's close. It is set before the socket is closed.
class TunnelStream {
 public:
  TunnelStream() = default;
  explicit TunnelStream(int fd, std::shared_ptr<const std::atomic<bool>> dropped = {}) noexcept
      : fd_(fd), dropped_(std::move(dropped)) {}
  TunnelStream(TunnelStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)), dropped_(std::move(other.dropped_)) {}
  TunnelStream& operator=(TunnelStream&& other) noexcept;
  TunnelStream(const TunnelStream&) = delete;
  TunnelStream& operator=(const TunnelStream&) = delete;
  ~TunnelStream();

  int native_handle() const noexcept { return fd_; }
  // Hands the descriptor to the caller, who closes it from then on.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // True once the SSH session under the stream broke (the server or the network ended it);
  // shared, so it outlives release(). Empty for a stream made from a bare descriptor.
  [[nodiscard]] std::shared_ptr<const std::atomic<bool>> dropped() const noexcept { return dropped_; }

 private:
  int fd_ = -1;
  std::shared_ptr<const std::atomic<bool>> dropped_;
};

// One new SSH session to `config`'s server (port 22 when it names none), its login, and a
// direct-tcpip channel to `host` and `port` (sent unchanged: resolved by the SSH server) with
// the given originator. Every failure is a ProxyError; abandoning the wait ends the session.
[[nodiscard]] Task<Result<TunnelStream, ProxyError>> ssh_connect(config::SshProxyConfig config, std::string host,
                                                                 std::uint16_t port, std::string originator_address,
                                                                 std::uint16_t originator_port);

// ssh_connect with the originator "127.0.0.1", port 0.
[[nodiscard]] Task<Result<TunnelStream, ProxyError>> open_tunnel_stream(config::SshProxyConfig config, std::string host,
                                                                        std::uint16_t port);

// "host:port", with an unbracketed host that holds a ':' put in brackets.
[[nodiscard]] std::string format_host_port(std::string_view host, std::uint16_t port);

// Keeps a local forward accepting. Copies share one tunnel: it stops accepting when stop() is
// called on any copy or when the last copy goes; connections already forwarded run on.
class TunnelStop {
 public:
  struct State;
  TunnelStop() = default;  // stops nothing
  explicit TunnelStop(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void stop() const;
  // Why the latest forwarded connection that failed went: its session could not be opened (the
  // opening's error), or the SSH server or the network ended it (`tunnel_dropped`). None while
  // every connection carried so far is open or was closed by its user.
  [[nodiscard]] std::optional<ProxyError> failure() const;

 private:
  std::shared_ptr<State> state_;
};

struct SshTunnel {
  boost::asio::ip::tcp::endpoint local_address;  // 127.0.0.1 and the port the system chose
  TunnelStop stop;
};

// A trial session first (its failure is the result, and no port is opened), then a listener on
// 127.0.0.1 with a port chosen by the system; every connection accepted there is carried to
// `target_host`:`target_port` through a session and channel of its own, announced with the
// local peer's address and port as originator. Runs on the calling coroutine's executor.
[[nodiscard]] Task<Result<SshTunnel, ProxyError>> start_ssh_tunnel(config::SshProxyConfig settings, std::string target_host,
                                                                   std::uint16_t target_port);

// The connector for an HTTP client whose connection settings carry an SSH proxy: each new
// connection of the client is the channel of a new session to the URL's host and port (names
// resolved by the SSH server); TLS for https stays with the client, checked against the URL's
// host. Failures reach the client as connect failures with the ProxyError's text, or "no host
// in URL" / "scheme is unknown and port is empty".
[[nodiscard]] std::shared_ptr<http::Connector> ssh_http_connector(config::SshProxyConfig settings);

}  // namespace tessalune::proxy

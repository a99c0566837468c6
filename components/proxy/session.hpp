#pragma once
// One SSH session on a thread of its own (the SSH library's sessions must stay on one thread):
// the TCP connection to the SSH server, the handshake with the host-key check, the login, one
// direct-tcpip channel, and then the bridge between that channel and a local stream socket
// until both directions have ended. Nothing of a session is shared with another.
//
// The bridge: bytes read from the local socket are written to the channel, bytes of the
// channel's data stream are written to the local socket (its extended data is dropped); the
// local end of file becomes the channel's EOF and the channel's EOF shuts the local socket's
// sending side. When the SSH session breaks, or the channel is closed under it, the local
// socket is closed at once, so its user sees the connection end instead of waiting forever.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/records.hpp"
#include "core/result.hpp"
#include "proxy/error.hpp"
#include "proxy/known_hosts.hpp"

namespace tessalune::proxy::detail {

struct SessionRequest {
  config::SshProxyConfig settings;
  std::string target_host;  // sent to the SSH server unchanged
  std::uint16_t target_port = 0;
  std::string originator_address;
  std::uint16_t originator_port = 0;
  std::shared_ptr<KnownHostStore> known_hosts;
  // Close the local socket with a reset rather than an orderly end when the session breaks
  // (TCP sockets only).
  bool reset_on_failure = false;
  // Called once on the session's thread when the session, once open, breaks (the SSH server or
  // the network ended it), before the local socket is closed: a tunnel notes why its
  // connection went, so that its user can say so rather than blame the server behind it.
  std::function<void(const ProxyError&)> broken;
};

// Set by the opener when it no longer waits; the session gives up at its next wait.
using AbandonFlag = std::shared_ptr<std::atomic<bool>>;

// Called once on the session's thread with the outcome of opening (login and channel),
// before the local socket is closed on a failure.
using OpenedCallback = std::move_only_function<void(Result<void, ProxyError>)>;

// The opening (TCP connect, key exchange, host-key check, login, channel) must end within a
// time limit, or the session gives up with opening_timed_out's text: a server that is silent,
// or sends its banner and then nothing, would otherwise keep the session's thread for ever.
// The opening also ends, as abandoned, when the user's end of `local` goes away.
inline constexpr std::chrono::milliseconds default_opening_time_limit = std::chrono::seconds(30);
// "Timed out opening the SSH connection after 30 seconds" (ms below a second).
[[nodiscard]] std::string opening_timed_out(std::chrono::milliseconds limit);
// Sets the limit of sessions started from now on (tests); 0 restores the default.
void set_opening_time_limit(std::chrono::milliseconds limit) noexcept;

// Starts the session's thread, which owns `local` from here on (and closes it when done).
void start_session(SessionRequest request, int local, OpenedCallback opened, AbandonFlag abandoned);

}  // namespace tessalune::proxy::detail

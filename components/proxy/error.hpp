#pragma once
// ProxyError: the error of every SSH tunnel operation. Five kinds, each shown as a fixed
// prefix followed by the text of the failure underneath:
//
//   kind              display
//   Io                "Proxy IO error: {}"        the tunnel's own local sockets
//   Ssh               "SSH proxy error: {}"       transport, protocol, session, channel, and I/O of
//                                                 the connection to the SSH server
//   SshKeys           "SSH proxy key error: {}"   decoding a private key, talking to the agent
//   SshAgent          "SSH Agent auth error: {}"  an attempt in which the agent signs
//   AuthenticateFail  "SSH proxy error: Authenticate failed"
//
// The inner text is carried as given; it never holds a secret (a password, key or passphrase).
#include <cstdint>
#include <string>
#include <string_view>

namespace tessalune::proxy {

enum class ProxyErrorKind : std::uint8_t { Io, Ssh, SshKeys, SshAgent, AuthenticateFail };

class ProxyError {
 public:
  [[nodiscard]] static ProxyError io(std::string text) { return {ProxyErrorKind::Io, std::move(text)}; }
  [[nodiscard]] static ProxyError ssh(std::string text) { return {ProxyErrorKind::Ssh, std::move(text)}; }
  [[nodiscard]] static ProxyError ssh_keys(std::string text) { return {ProxyErrorKind::SshKeys, std::move(text)}; }
  [[nodiscard]] static ProxyError ssh_agent(std::string text) { return {ProxyErrorKind::SshAgent, std::move(text)}; }
  [[nodiscard]] static ProxyError authenticate_fail() { return {ProxyErrorKind::AuthenticateFail, {}}; }

  ProxyErrorKind kind() const noexcept { return kind_; }
  // The inner failure's text (empty for AuthenticateFail).
  const std::string& text() const noexcept { return text_; }
  // What the user sees.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const ProxyError&, const ProxyError&) = default;

 private:
  ProxyError(ProxyErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ProxyErrorKind kind_ = ProxyErrorKind::Io;
  std::string text_;
};

// Inner texts that callers and tests rely on.
inline constexpr std::string_view key_is_encrypted = "The key is encrypted";
inline constexpr std::string_view unknown_server_key = "Unknown server key";
// The first contact with a server: its key is shown to the user, who trusts it or not, before
// any login is sent.
inline constexpr std::string_view untrusted_server_key = "The SSH server's host key is not trusted yet";
inline constexpr std::string_view no_address = "could not resolve to any address";
inline constexpr std::string_view disconnected = "Disconnected";
inline constexpr std::string_view no_event_loop = "Could not reach the event loop";
// An open session of a tunnel that the SSH server or the network ended under its user.
inline constexpr std::string_view tunnel_dropped = "The tunnel's SSH connection dropped";

}  // namespace tessalune::proxy

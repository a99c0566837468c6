#pragma once
// The failures of the Redis client. A server's error reply is not among them: it is a reply
// (Reply::is_error) and the caller decides what it means. `display()` is the one sentence the
// user sees after the key-value layer's "Error: ".
#include <cstdint>
#include <string>
#include <utility>

namespace tessalune::redis {

enum class RedisErrorKind : std::uint8_t {
  Io,               // the socket failed; detail: the system's text
  Tls,              // TLS material or handshake; detail: OpenSSL's text
  Protocol,         // the server's bytes are no RESP3, or a reply came that nobody asked for
  ConnectTimeout,   // connecting (TCP, TLS and the handshake) took longer than its limit
  ResponseTimeout,  // a reply took longer than its limit; the connection stays usable
  Closed,           // the server closed the connection
  Handshake,        // HELLO was refused (wrong password, unknown user, an old server); detail: the reply
  Refused,          // the client refused the request before sending it; detail: why
  Stopped,          // the user gave up on the request and its connection was closed
};

class RedisError {
 public:
  explicit RedisError(RedisErrorKind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  [[nodiscard]] RedisErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  [[nodiscard]] std::string display() const;
  // Whether a fresh connection might succeed where this one failed.
  [[nodiscard]] bool connection_lost() const noexcept {
    return kind_ == RedisErrorKind::Io || kind_ == RedisErrorKind::Closed || kind_ == RedisErrorKind::Protocol;
  }

 private:
  RedisErrorKind kind_;
  std::string detail_;
};

}  // namespace tessalune::redis

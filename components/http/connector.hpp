#pragma once
// The connector hook: a way for another component to carry every new connection a client
// opens (the SSH tunnel does this). The client still layers TLS itself for https URLs and
// checks the certificate against the URL's host, exactly as without it.
//
// For each new connection the client hands the connector a connected local stream socket:
// the client's end of the connection is on the other side of it. The connector moves bytes
// between that socket and the target (an SSH channel, a TCP connection, ...) and closes the
// socket when its transport ends; the client sees that as the server closing the connection.
// When the client drops the connection (idle expiry, error, cancellation) the connector
// sees end-of-stream on the socket and should tear its transport down.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tessalune::http {

// Where a new connection must lead: the request URL's scheme and host (an IPv6 literal
// without brackets) and its port (the URL's, else 443 for https and 80 for http).
struct ConnectTarget {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// Lets a connector report a failure that happens after it took the socket, for
// instance an SSH login that fails while the client is already writing its request. The
// client then reports the transfer's failure as a connect failure with this text. Copies share
// one slot; safe to call from any thread.
class ConnectReport {
 public:
  ConnectReport() : slot_(std::make_shared<Slot>()) {}

  void fail(std::string text) const {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->failure) slot_->failure = std::move(text);
  }
  [[nodiscard]] std::optional<std::string> failure() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->failure;
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<std::string> failure;
  };
  std::shared_ptr<Slot> slot_;
};

class Connector {
 public:
  virtual ~Connector() = default;

  // Starts carrying one new connection: `stream` is the connected local socket (in blocking
  // mode), `target` where its bytes must go. On success the connector owns `stream`; on failure (returned as
  // a text, reported as a connect failure) the client closes it. Called on the client's
  // executor: it must not wait on the network. Failures that happen later (a refused SSH
  // login) are reported through `report` before the connector closes `stream`.
  [[nodiscard]] virtual Result<void, std::string> carry(const ConnectTarget& target, int stream, ConnectReport report) = 0;
};

}  // namespace tessalune::http

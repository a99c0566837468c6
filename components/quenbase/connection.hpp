#pragma once
// A Quenbase connection as a database window keeps it.
//
// `quenbase_connect` opens one client: the stream (TCP with Nagle's algorithm off, or a
// channel of the connection's SSH tunnel), the handshake, then the `initial` statement.
//
// `QuenbaseConnection` is what the window holds: the settings, one client behind a
// first-come-first-served lock, and a reconnecting flag, shared by every copy. Each operation
// takes the lock for exactly one request and its reply on the caller's own task. When an
// exchange fails because the link broke (or left the client out of step), a reconnect task is
// started while the lock is still held: it waits its turn, opens a new client with the same
// settings and puts it in place; if that fails the old client stays, and the next failing
// operation tries again. At most one reconnect works at a time.
//
// When the last copy goes, the close request is written (a single byte, sent without waiting)
// and the socket closes.
//
// A server that goes silent cannot hold the window: every read and write of a link, and its
// TCP connect, fails once nothing has moved for the settings' `silence_limit` ("IO Error: the
// server sent nothing for 60 minutes", of the timed-out kind), which leaves the client out of
// step and so starts a reconnect; the lock is free again for the window's next operation.
// `abandon` (the window closing) shuts the link down at once, whatever exchange waits on it,
// and no reconnect follows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/silence.hpp"
#include "core/task.hpp"
#include "quenbase/client.hpp"
#include "quenbase/error.hpp"

namespace tessalune::quenbase {

// How a connection reaches its server through an SSH tunnel: a new channel to `host` and
// `port` per call, answered as the local end of a connected stream socket (its descriptor,
// owned by the caller from then on), or the tunnel's error text.
class QuenbaseTunnel {
 public:
  virtual ~QuenbaseTunnel() = default;
  virtual Task<Result<int, std::string>> open_stream(std::string host, std::uint16_t port) const = 0;
};

// "the server sent nothing for 60 seconds" (milliseconds for a limit under a second).
[[nodiscard]] std::string silence_text(std::chrono::milliseconds limit);

struct QuenbaseSettings {
  std::string host = "localhost";
  std::uint16_t port = 4567;
  std::string path;
  std::string password;
  bool readonly = false;
  std::optional<std::string> initial;
  std::shared_ptr<const QuenbaseTunnel> tunnel;  // present: through the SSH tunnel
  // How long a link may stay silent: the settings' server silence limit (core/silence.hpp).
  std::chrono::milliseconds silence_limit = core::server_silence_limit();
};

// Why a connection could not be opened: the server could not be reached (Io, the system's or
// resolver's text), the tunnel failed (Proxy, its text), or the client failed (the handshake or
// the `initial` statement).
struct QuenbaseConnectError {
  enum class Kind : std::uint8_t { Io, Proxy, Client };
  Kind kind = Kind::Io;
  std::string text;                     // Io and Proxy
  std::optional<QuenbaseError> client;  // Client
};

[[nodiscard]] Task<Result<std::unique_ptr<QuenbaseClient>, QuenbaseConnectError>> quenbase_connect(
    std::shared_ptr<const QuenbaseSettings> settings);

// What every copy of a connection shares.
struct QuenbaseShared {
  QuenbaseShared(std::shared_ptr<const QuenbaseSettings> s, std::unique_ptr<QuenbaseClient> c)
      : settings(std::move(s)), client(std::move(c)) {}
  ~QuenbaseShared();
  std::shared_ptr<const QuenbaseSettings> settings;
  core::AsyncMutex lock;
  std::unique_ptr<QuenbaseClient> client;  // always present; a reconnect replaces it
  std::atomic<bool> reconnecting{false};
  // Set by abandon; guarded by link_mutex, which is held too where `client` is replaced.
  std::mutex link_mutex;
  bool abandoned = false;
};

class QuenbaseConnection {
 public:
  QuenbaseConnection(std::shared_ptr<const QuenbaseSettings> settings, std::unique_ptr<QuenbaseClient> client);
  explicit QuenbaseConnection(std::shared_ptr<QuenbaseShared> state) : shared(std::move(state)) {}

  // The locked exchanges.
  [[nodiscard]] Task<Result<void, QuenbaseError>> execute(std::string sql) const;
  [[nodiscard]] Task<Result<QuenbaseResultSet, QuenbaseError>> query(std::string sql) const;
  [[nodiscard]] Task<Result<void, QuenbaseError>> batch(std::vector<std::string> statements) const;

  // Shuts the link down (from any thread): an exchange waiting on it fails at once with the
  // end of the stream, later ones fail at once, and nothing reconnects.
  void abandon() const noexcept;

  // For tests: whether a reconnect is at work, and which client the cell holds (to see it
  // replaced).
  [[nodiscard]] bool reconnecting() const noexcept;
  [[nodiscard]] const QuenbaseClient* current_client() const noexcept;
  // Waits until no exchange or reconnect holds the lock (for tests).
  Task<void> settle() const;

  std::shared_ptr<QuenbaseShared> shared;
};

// Called with the lock held, right after an exchange on `client` failed with `error`: starts a
// reconnect on `executor` when the link broke or the client is out of step; gives the error
// back either way.
QuenbaseError quenbase_spawn_connection(const QuenbaseConnection& connection, const QuenbaseClient& client, QuenbaseError error,
                                        boost::asio::any_io_executor executor);

Task<void> quenbase_connection_task(QuenbaseConnection connection);

}  // namespace tessalune::quenbase

#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of everything that speaks HTTP.
//
// Each request takes the next reply of the queue (`enqueue`), else asks the handler
// (`set_handler`), else gets the default reply (404 with an empty body). Every request is
// recorded whole (method, path, query, headers, body) before its reply is sent, so a test can
// look at what arrived even when the reply is a stall or a dropped connection.
//
// Replies can be compressed (gzip, deflate, brotli), chunked, delayed before the head or in
// the middle of the body, cut off in the middle of the body, or answered by closing the
// connection. With `tls` set the server speaks TLS with the given identity (see tls.hpp)
// and can demand a client certificate signed by a given CA.
//
// The server runs on its own threads: one accepting, one per connection. Destruction (or
// `stop`) closes every connection, wakes every delay and joins the threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "httptest/tls.hpp"

namespace tessalune::httptest {

using Fields = std::vector<std::pair<std::string, std::string>>;

enum class Coding { Identity, Gzip, Deflate, Brotli };

struct Reply {
  std::uint16_t status = 200;
  std::string reason;  // empty: the standard phrase for the status
  Fields headers;      // sent as given; Content-Length / Transfer-Encoding added unless present
  std::string body;
  // When non-zero, the body is this many bytes of a repeating pattern, generated while
  // sending (for large downloads); `body` is then ignored and `coding` must be Identity.
  std::uint64_t generated_bytes = 0;
  Coding coding = Coding::Identity;  // compresses `body` and adds Content-Encoding
  bool chunked = false;              // chunked transfer coding, `chunk_bytes` per chunk
  std::size_t chunk_bytes = 5;
  std::chrono::milliseconds delay_before_head{0};
  std::chrono::milliseconds delay_mid_body{0};  // a pause after half of the body
  // With `delay_mid_body`, the pause also ends as soon as the client has sent more bytes (its
  // next request on the connection): a test waits for that state, not for a time.
  bool mid_body_until_client_sends = false;
  bool close_mid_body = false;   // announce the whole body, send half, then close
  bool drop_connection = false;  // close the connection instead of answering
  bool close_after = false;      // "connection: close" and close after the reply
  // When not empty, the body is these pieces, sent chunked one at a time as a streaming
  // server writes its events; `body`, `coding` and the half-way options are then ignored.
  // Before every piece after the first the server waits `piece_pause` (ended early when the
  // peer closes the connection, which ends the reply) and then calls `before_piece` with the
  // piece's index, on the server's thread (it may block). With `close_mid_body` the
  // connection is closed after the last piece, without the chunked body's end.
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_pause{0};
  std::function<void(std::size_t index)> before_piece;

  [[nodiscard]] static Reply text(std::uint16_t status, std::string body);
  [[nodiscard]] static Reply json(std::uint16_t status, std::string body);
  [[nodiscard]] static Reply redirect(std::uint16_t status, std::string location);
};

struct ReceivedRequest {
  std::string method;
  std::string target;          // as on the request line
  std::string path;            // target up to "?"
  std::string query;           // after "?" (empty when none)
  Fields headers;              // in arrival order, names as sent
  std::string body;            // de-chunked
  std::size_t connection = 0;  // 1 for the first accepted connection, 2 for the next, ...

  // Values of `name` (case-insensitive), in order.
  [[nodiscard]] std::vector<std::string> header_values(std::string_view name) const;
  // The first value of `name`, if any.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct ServerOptions {
  bool tls = false;
  TlsIdentity identity;       // used with tls; default: a fresh self-signed localhost identity
  std::string client_ca_pem;  // with tls: demand a client certificate issued by this CA
};

class ScriptedServer {
 public:
  explicit ScriptedServer(ServerOptions options = {});
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  // The identity the server presents (with tls).
  [[nodiscard]] const TlsIdentity& identity() const noexcept { return options_.identity; }

  void enqueue(Reply reply);
  void set_handler(std::function<Reply(const ReceivedRequest&)> handler);

  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  [[nodiscard]] std::size_t connections() const;
  // Waits until `count` requests have arrived; false when `limit` passes first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit);
  // Waits until every connection the server accepted has been closed by either side.
  bool wait_for_idle(std::chrono::milliseconds limit);

  void stop();

  class Connection;

 private:
  void accept_loop();
  void serve(int fd, std::size_t id);
  Reply next_reply(const ReceivedRequest& request);
  // Sleeps for `delay`; false when the server is stopping or the peer closed `fd`.
  // With `until_readable` it also ends (true) once the peer has sent bytes to read.
  bool pause(std::chrono::milliseconds delay, int fd, bool until_readable = false);

  ServerOptions options_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<Reply> queue_;
  std::function<Reply(const ReceivedRequest&)> handler_;
  std::vector<ReceivedRequest> received_;
  std::size_t accepted_ = 0;
  std::size_t open_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Compresses `data` with `coding` (Identity returns it unchanged).
[[nodiscard]] std::string encode(std::string_view data, Coding coding);

}  // namespace tessalune::httptest

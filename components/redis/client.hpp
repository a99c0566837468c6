#pragma once
// One multiplexed connection to a Redis server, shared by every copy of the client.
//
// Requests (a single command or a pipeline) are written in one write each and their replies are
// matched in order through one FIFO of pending slots: a slot waits for as many replies as its
// request sent commands. The FIFO never goes out of step: a request whose reply does not come
// within the response time limit fails with ResponseTimeout but keeps its slot, and when its
// replies arrive later they are read and thrown away. A client without a response limit (the
// console's own connection) waits for every reply until it comes or `close` gives up on it.
// Push messages (RESP3 '>') take no slot and are dropped: the client has no push channel.
//
// Connecting is TCP (or TLS over it, the PEM material given in memory), then "HELLO 3" with
// "AUTH" when a password is set (user "default" without a user name), all within the connect
// time limit. A connection that breaks fails the requests in flight; the next request makes one
// new attempt to connect, and fails if that attempt fails. Nothing is retried beyond that.
//
// All state lives on one strand; copies of the client may be used from any thread. The
// connection closes when the last copy goes.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "redis/error.hpp"
#include "redis/reply.hpp"

namespace tessalune::redis {

struct RedisTlsOptions {
  bool insecure = false;            // accept any server certificate, for any name
  std::optional<std::string> cert;  // PEM client certificate chain (with `key`)
  std::optional<std::string> key;   // PEM client private key
  std::optional<std::string> ca;    // PEM root certificates; none: the system's roots
};

struct RedisOptions {
  std::string host = "localhost";
  std::uint16_t port = 6379;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<RedisTlsOptions> tls;
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds response_timeout{500};  // zero: no limit, a reply is waited for until it comes
};

using Command = std::vector<std::string>;
// Called with a request's replies (or its failure) on the connection's own strand.
using RepliesThen = std::function<void(Result<std::vector<Reply>, RedisError>)>;
// Sees the first bytes of a request's replies, on the connection's strand, before they are read.
using RepliesBegin = std::function<void(std::string_view)>;

class RedisClient {
 public:
  RedisClient() = default;  // no connection: every request fails with Closed

  // Builds the TLS settings (bad PEM: Tls), connects and shakes hands once.
  [[nodiscard]] static Task<Result<RedisClient, RedisError>> connect(boost::asio::any_io_executor executor, RedisOptions options);

  // One command and its reply; an error reply is a reply, not a failure.
  [[nodiscard]] Task<Result<Reply, RedisError>> command(Command command) const;
  // The commands in one write, their replies in order (as many as commands).
  [[nodiscard]] Task<Result<std::vector<Reply>, RedisError>> pipeline(std::vector<Command> commands) const;
  // The same request, with `then` called on the connection's strand as soon as its last reply is
  // read (before any later reply is read), or with its failure: the connection lost or given up,
  // the reply limit passed. A request made from inside `then` is written there and then, so a
  // chain of requests, each made from the one before's replies, goes out with nothing queued
  // between them. `then` runs on the connection's thread and must not block.
  // `begin`, where given, is shown the bytes that begin the replies, once, as they are received
  // and before they are read (only where a read of the connection begins with them, so it may
  // not be called): a chain whose next request needs only the start of the replies can send it
  // from there while the rest is still read.
  void pipeline_then(std::vector<Command> commands, RepliesThen then, RepliesBegin begin = {}) const;

  // A connection of its own to the same server with the same settings and `response_timeout`
  // as its limit; the two share nothing but the TLS settings.
  [[nodiscard]] Task<Result<RedisClient, RedisError>> open_another(std::chrono::milliseconds response_timeout) const;
  // Gives up on the connection at once, for every copy: requests in flight fail with Stopped, the
  // socket is closed (so the server ends whatever it ran for this client, a blocking command
  // among them) and no later request is sent through this client.
  void close() const;

  // Slots in the FIFO (requests written whose replies have not all come), for tests.
  [[nodiscard]] Task<std::size_t> pending_slots() const;

  struct State;

 private:
  struct Handle;
  explicit RedisClient(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

}  // namespace tessalune::redis

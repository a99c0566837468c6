/*
 * Runs requests one at a time over a link whose reads and writes have a deadline, and swaps in a
 * fresh client when the link fails. Execute, query and batch go through `locked`, which hands a
 * failure to `quenbase_spawn_connection`; that may start `quenbase_connection_task`, which calls
 * `quenbase_connect` anew. The async lock spans a whole exchange or reconnect, while `link_mutex`
 * is held briefly around the `abandoned` flag and the client swap, so `abandon` can cut in on a
 * waiting exchange. Where both are needed, the async lock comes first.
 */
#include "quenbase/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "core/runtime.hpp"
#include "quenbase/handshake.hpp"

namespace tessalune::quenbase {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using GenericSocket = asio::generic::stream_protocol::socket;

// Exchanges and reconnects keep their own reference to this state, so none is still running here.
// The request has to go out in the body, before the members are destroyed and the socket closes.
QuenbaseShared::~QuenbaseShared() {
  // The last holder letting go: nobody can hold the lock any more, so the close request goes
  // out at once.
  if (client) client->close_without_waiting();
}

namespace {

// Errors come back as values, not exceptions. The `||` below waits for the first success and
// counts an exception as a failure, so a throwing read would leave it waiting for the timer.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

QuenbaseError silent(std::chrono::milliseconds limit) { return QuenbaseError::io(IoKind::TimedOut, silence_text(limit)); }

// `operation` (an awaitable of an error code and a count), or the silence error once `limit`
// passed first; the operation is cancelled then.
template <class Operation>
Task<Result<std::size_t, QuenbaseError>> within(Operation operation, asio::any_io_executor executor,
                                                std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // A new timer per call: the limit bounds one wait, not the whole exchange, so a long reply that
  // keeps arriving does not run into it.
  asio::steady_timer timer(executor, limit);
  auto waited = timer.async_wait(use_tuple);
  // Resumes after the cancelled side has finished too, so the caller's buffer is no longer in use
  // on return.
  auto outcome = co_await (std::move(operation) || std::move(waited));
  if (outcome.index() == 1) co_return Unexpected(silent(limit));
  auto [ec, n] = std::get<0>(outcome);
  // The end of the stream is reported as a count of zero, not as an error; the reader above has to
  // tell it apart from data.
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return Unexpected(QuenbaseError::io(ec));
  co_return n;
}

// A connected stream socket: TCP, or the local end of a tunnelled channel. Each read and write
// must move a byte within the silence limit.
class SocketTransport final : public QuenbaseTransport {
 public:
  SocketTransport(GenericSocket socket, std::chrono::milliseconds limit) : socket_(std::move(socket)), limit_(limit) {}

  Task<Result<std::size_t, QuenbaseError>> read_some(std::span<std::uint8_t> into) override {
    auto read = socket_.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
    co_return co_await within(std::move(read), socket_.get_executor(), limit_);
  }
  Task<Result<std::size_t, QuenbaseError>> write_some(std::span<const std::uint8_t> bytes) override {
    auto wrote = socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    co_return co_await within(std::move(wrote), socket_.get_executor(), limit_);
  }
  void send_without_waiting(std::span<const std::uint8_t> bytes) noexcept override {
    // MSG_DONTWAIT makes a full send buffer fail the call instead of blocking the destructor that
    // leads here, and MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE in the process.
    if (!socket_.is_open()) return;
    (void)::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  // Ends a pending read with the end of the stream but leaves the descriptor open, so its number
  // cannot be reused while an operation still refers to it. Closing is left to the socket's
  // destructor.
  void shut_down() noexcept override {
    // The system call, not the socket object's own shutdown: this may run on another thread
    // than the exchange that waits on the socket.
    if (socket_.is_open()) (void)::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

 private:
  // The generic type holds both a TCP socket and the AF_UNIX end of a tunnel channel.
  GenericSocket socket_;
  std::chrono::milliseconds limit_;
};

QuenbaseConnectError io_failure(std::string text) { return {QuenbaseConnectError::Kind::Io, std::move(text), std::nullopt}; }

// The host as the resolver takes it: an IPv6 literal without its brackets.
std::string bare_host(const std::string& host) {
  // "[::1]" becomes "::1"; a bracket on one side alone stays. The size test comes first because
  // front() and back() need a non-empty string.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

Task<Result<GenericSocket, QuenbaseConnectError>> open_tcp(std::string host, std::uint16_t port,
                                                           std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(bare_host(host), std::to_string(port), use_tuple);
  if (resolve_error) co_return Unexpected(io_failure(resolve_error.message()));
  // Guarantees that the loop runs at least once, so `last` holds a real failure when it is
  // reported after the loop.
  if (endpoints.empty()) co_return Unexpected(io_failure("could not resolve to any address"));
  boost::system::error_code last;
  for (const auto& entry : endpoints) {
    using namespace asio::experimental::awaitable_operators;
    tcp::socket socket(executor);
    asio::steady_timer timer(executor, limit);
    auto connecting = socket.async_connect(entry.endpoint(), use_tuple);
    auto waited = timer.async_wait(use_tuple);
    auto outcome = co_await (std::move(connecting) || std::move(waited));
    // A silent address ends the whole attempt, whereas a refused one moves on to the next. So
    // "localhost" can fail on ::1 and still connect on 127.0.0.1.
    if (outcome.index() == 1) co_return Unexpected(io_failure(silence_text(limit)));
    auto [ec] = std::get<0>(outcome);
    if (ec) {
      last = ec;  // the next address's failure replaces it
      continue;
    }
    boost::system::error_code option_error;
    socket.set_option(tcp::no_delay(true), option_error);
    // A peer that is gone (its host down, the network cut) is found by the system's keep-alive
    // probes and fails the read, long before the silence limit.
    if (!option_error) socket.set_option(asio::socket_base::keep_alive(true), option_error);
    if (option_error) co_return Unexpected(io_failure(option_error.message()));
    co_return GenericSocket(std::move(socket));
  }
  co_return Unexpected(io_failure(last.message()));
}

Task<Result<GenericSocket, QuenbaseConnectError>> open_tunnelled(std::shared_ptr<const QuenbaseTunnel> tunnel, std::string host,
                                                                 std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto fd = co_await tunnel->open_stream(std::move(host), port);
  if (!fd) co_return Unexpected(QuenbaseConnectError{QuenbaseConnectError::Kind::Proxy, std::move(fd.error()), std::nullopt});
  GenericSocket socket(executor);
  boost::system::error_code ec;
  socket.assign(asio::generic::stream_protocol(AF_UNIX, 0), *fd, ec);
  // A failed assign leaves the descriptor with this function, which must close it or leak it;
  // after success the socket owns it.
  if (ec) {
    ::close(*fd);
    co_return Unexpected(io_failure(ec.message()));
  }
  co_return socket;
}

// The text stays empty here; the message is read from the client error.
QuenbaseConnectError client_failure(QuenbaseError e) {
  return {QuenbaseConnectError::Kind::Client, {}, std::optional<QuenbaseError>(std::move(e))};
}

}  // namespace

Task<Result<std::unique_ptr<QuenbaseClient>, QuenbaseConnectError>> quenbase_connect(
    std::shared_ptr<const QuenbaseSettings> settings) {
  std::optional<Result<GenericSocket, QuenbaseConnectError>> socket;
  if (settings->tunnel)
    socket.emplace(co_await open_tunnelled(settings->tunnel, settings->host, settings->port));
  else
    socket.emplace(co_await open_tcp(settings->host, settings->port, settings->silence_limit));
  if (!*socket) co_return Unexpected(std::move(socket->error()));
  // From here an early return destroys the client and drops the link without a close request,
  // which is sent from ~QuenbaseShared.
  auto client = std::make_unique<QuenbaseClient>(std::make_unique<SocketTransport>(std::move(**socket), settings->silence_limit));
  const std::uint32_t flags = settings->readonly ? open_read_only : open_read_write;
  auto opened = co_await quenbase_handshake(client->stream(), settings->password, settings->path, flags);
  if (!opened) co_return Unexpected(client_failure(std::move(opened.error())));
  // Runs again on each reconnect, so it should bear repeating against the same database. Its
  // failure rejects the new client, even though the handshake succeeded.
  if (settings->initial) {
    auto ran = co_await client->execute(*settings->initial);
    if (!ran) co_return Unexpected(client_failure(std::move(ran.error())));
  }
  co_return std::move(client);
}

std::string silence_text(std::chrono::milliseconds limit) {
  // Minutes start at two: 3600000 gives "60 minutes", 60000 gives "60 seconds", and 2500, not a
  // whole second, gives "2500 ms".
  if (limit.count() % 60000 == 0 && limit.count() >= 120000)
    return fmt::format("the server sent nothing for {} minutes", limit.count() / 60000);
  if (limit.count() % 1000 == 0) return fmt::format("the server sent nothing for {} seconds", limit.count() / 1000);
  return fmt::format("the server sent nothing for {} ms", limit.count());
}

QuenbaseConnection::QuenbaseConnection(std::shared_ptr<const QuenbaseSettings> settings, std::unique_ptr<QuenbaseClient> client)
    : shared(std::make_shared<QuenbaseShared>(std::move(settings), std::move(client))) {}

bool QuenbaseConnection::reconnecting() const noexcept { return shared->reconnecting.load(); }
const QuenbaseClient* QuenbaseConnection::current_client() const noexcept { return shared->client.get(); }

void QuenbaseConnection::abandon() const noexcept {
  // Not the async lock, which the exchange to be interrupted is holding. The flag is set before
  // the shutdown, so the failure this causes already finds it and starts no reconnect. A reconnect
  // in progress either swapped its client in earlier, and that one is shut down here, or sees the
  // flag and discards it.
  std::lock_guard hold(shared->link_mutex);
  shared->abandoned = true;
  if (shared->client) shared->client->stream().transport().shut_down();
}

Task<void> QuenbaseConnection::settle() const {
  // Declared before the guard so that it is destroyed after it, keeping the lock alive until
  // released.
  auto state = shared;
  auto guard = co_await state->lock.lock();
}

QuenbaseError quenbase_spawn_connection(const QuenbaseConnection& connection, const QuenbaseClient& client, QuenbaseError error,
                                        asio::any_io_executor executor) {
  bool abandoned = false;
  {
    std::lock_guard hold(connection.shared->link_mutex);
    abandoned = connection.shared->abandoned;
  }
  // Both tests are needed: an unknown value tag is no link failure yet leaves the client broken.
  // An error such as "no such table" meets neither, and the client stays.
  if (!abandoned && (error.is_link_failure() || client.broken()))
    core::spawn(std::move(executor), quenbase_connection_task(connection));
  return error;
}

// Taking the connection by value keeps the shared state alive until the reconnect ends, even if
// the window's copies go first.
Task<void> quenbase_connection_task(QuenbaseConnection connection) {
  auto state = connection.shared;
  // exchange returns the previous value, so of a burst of tasks the first goes on and the others
  // leave while it works.
  if (state->reconnecting.exchange(true)) co_return;  // another reconnect is at work
  {
    // Held while connecting, so operations queue up and then find either the new client or the old
    // one.
    auto guard = co_await state->lock.lock();
    auto fresh = co_await quenbase_connect(state->settings);
    // A failure is dropped: the old client stays, and the next failing operation tries again.
    // The old stream closes without a request; a window that let go meanwhile keeps neither.
    std::unique_ptr<QuenbaseClient> dropped;
    if (fresh) {
      std::lock_guard hold(state->link_mutex);
      // Either way the unwanted client lands in `dropped`, which outlives this inner scope, so it
      // is destroyed after `link_mutex` is released.
      dropped = state->abandoned ? std::move(*fresh) : std::exchange(state->client, std::move(*fresh));
    }
    // Cleared before the lock is released: otherwise the next exchange could fail while the flag
    // still stood, and its reconnect would leave at once.
    state->reconnecting.store(false);
  }
}

namespace {

// One locked exchange: `run` on the cell's client; a failure may start a reconnect before the
// lock is released.
template <class T, class Run>
Task<Result<T, QuenbaseError>> locked(std::shared_ptr<QuenbaseShared> state, Run run) {
  auto executor = co_await asio::this_coro::executor;
  auto guard = co_await state->lock.lock();
  // The client is looked up after the lock is taken, since a reconnect may have replaced it during
  // the wait.
  Result<T, QuenbaseError> done = co_await run(*state->client);
  if (!done) {
    const QuenbaseConnection handle(state);
    done = Unexpected(quenbase_spawn_connection(handle, *state->client, std::move(done.error()), executor));
  }
  co_return done;
}

}  // namespace

// Not a coroutine itself: the state is copied into the task, which may therefore outlive this
// object. The text is moved out on its single run, so a failed statement is not repeated on the
// new client and the caller gets the error.
Task<Result<void, QuenbaseError>> QuenbaseConnection::execute(std::string sql) const {
  return locked<void>(shared, [sql = std::move(sql)](QuenbaseClient& client) mutable { return client.execute(std::move(sql)); });
}

Task<Result<QuenbaseResultSet, QuenbaseError>> QuenbaseConnection::query(std::string sql) const {
  return locked<QuenbaseResultSet>(
      shared, [sql = std::move(sql)](QuenbaseClient& client) mutable { return client.query(std::move(sql)); });
}

Task<Result<void, QuenbaseError>> QuenbaseConnection::batch(std::vector<std::string> statements) const {
  return locked<void>(shared, [statements = std::move(statements)](QuenbaseClient& client) mutable {
    return client.batch(std::move(statements));
  });
}

}  // namespace tessalune::quenbase

#include "pgsq/stream.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/c_text.hpp"

namespace tessalune::pgsq {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

PgError io_error(const boost::system::error_code& ec) { return PgError::io(ec.message()); }

class TcpStream final : public PgStream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}
  // Closing the descriptor alone ends the connection only when no other process holds a copy
  // of it, and the processes the program starts (its windows' web processes, dump tools) may
  // have inherited one; the shutdown ends it on the server whoever else holds it, so a dropped
  // session never stays open there.
  ~TcpStream() override { shut_down(); }

  void shut_down() noexcept override {
    // The system call, not the socket object's shutdown: this runs beside the waiting read.
    if (socket_.is_open()) (void)::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

  Task<Result<std::size_t, PgError>> read_some(std::span<char> buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_tuple);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Unexpected(io_error(ec));
    co_return n;
  }

  Task<Result<std::size_t, PgError>> write_some(std::span<const char> bytes) override {
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (ec) co_return Unexpected(io_error(ec));
    co_return n;
  }

  Task<Result<void, PgError>> flush() override { co_return Result<void, PgError>{}; }

 private:
  tcp::socket socket_;
};

// Splits the address text back into what the resolver takes; a bracketed part is the host.
bool split_address(const std::string& address, std::string& host, std::string& port) {
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
    return true;
  }
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  return true;
}

}  // namespace

void PgLink::cut() noexcept {
  std::lock_guard hold(mutex_);
  cut_ = true;
  if (stream_) stream_->shut_down();
}

bool PgLink::was_cut() const noexcept {
  std::lock_guard hold(mutex_);
  return cut_;
}

void PgLink::release() noexcept {
  std::lock_guard hold(mutex_);
  stream_ = nullptr;
}

std::string pg_address_text(const std::string& host, std::uint16_t port) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Task<Result<std::unique_ptr<PgStream>, PgError>> pg_tcp_connect(asio::any_io_executor executor, std::string host,
                                                                std::uint16_t port) {
  if (auto refused = core::nul_refusal("host", host)) co_return Unexpected(PgError::io(std::move(*refused)));
  const std::string address = pg_address_text(host, port);
  std::string name, service;
  if (!split_address(address, name, service)) co_return Unexpected(PgError::io("could not resolve to any address"));

  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(name, service, tcp::resolver::numeric_service, use_tuple);
  if (rec) co_return Unexpected(io_error(rec));
  if (endpoints.empty()) co_return Unexpected(PgError::io("could not resolve to any address"));

  // Addresses are tried in order; the last failure is the one reported.
  tcp::socket socket(executor);
  boost::system::error_code last;
  bool connected = false;
  for (const auto& entry : endpoints) {
    tcp::socket attempt(executor);
    auto [cec] = co_await attempt.async_connect(entry.endpoint(), use_tuple);
    if (!cec) {
      socket = std::move(attempt);
      connected = true;
      break;
    }
    last = cec;
  }
  if (!connected) co_return Unexpected(io_error(last));

  // Not handed to the processes the program starts from now on (see ~TcpStream).
  (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  // Every message is flushed on its own; without this, small messages would wait on Nagle.
  boost::system::error_code nec;
  socket.set_option(tcp::no_delay(true), nec);
  if (nec) {
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return Unexpected(PgError::io(fmt::format("{} (os error {})", nec.message(), nec.value())));
  }
  co_return std::unique_ptr<PgStream>(std::make_unique<TcpStream>(std::move(socket)));
}

Task<Result<void, PgError>> pg_write_all(PgStream& stream, std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto n = co_await stream.write_some(bytes);
    if (!n) co_return Unexpected(std::move(n.error()));
    if (*n == 0) co_return Unexpected(PgError::io("failed to write whole buffer"));
    bytes = bytes.subspan(*n);
  }
  co_return Result<void, PgError>{};
}

}  // namespace tessalune::pgsq

/*
 * Carries database connections through an SSH proxy in two ways. For the PostgreSQL and Quenbase
 * clients a tunnel object keeps the proxy settings and opens a new tunnelled stream at each call,
 * handing over the descriptor of its local end. The PostgreSQL side wraps that descriptor in an
 * asio socket and also keeps the tunnel's shared drop flag, so that a lost SSH session is reported
 * as such. Clients that dial for themselves get a local forward instead: an address to connect to
 * and the handle that keeps it open.
 */
#include "database/tunnel.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessalune::database {
namespace {

namespace asio = boost::asio;
// With this token an awaited operation returns its error code and byte count as a pair instead of
// throwing, so the stream can sort failures itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The PostgreSQL client's stream over the local end of a tunnelled stream. Once the SSH session
// under it dropped, its end is the tunnel's failure, not the server's close or a broken pipe:
// the window then says the tunnel dropped and offers to connect again.
class TunnelledPgStream final : public pgsq::PgStream {
 public:
  // `dropped` may be null, in which case the stream reports plain socket errors.
  TunnelledPgStream(asio::local::stream_protocol::socket socket, std::shared_ptr<const std::atomic<bool>> dropped)
      : socket_(std::move(socket)), dropped_(std::move(dropped)) {}

  Task<Result<std::size_t, pgsq::PgError>> read_some(std::span<char> buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_tuple);
    // Tested before end of file: a lost tunnel also closes the local end, and would otherwise pass
    // for the server hanging up.
    if (ec && tunnel_dropped()) co_return Unexpected(dropped_error());
    // Zero bytes without an error tells the client that the stream has ended.
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return Unexpected(pgsq::PgError::io(ec.message()));
    co_return n;
  }
  Task<Result<std::size_t, pgsq::PgError>> write_some(std::span<const char> bytes) override {
    // May take fewer bytes than given; the count goes back to the caller, who sends the rest.
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (ec && tunnel_dropped()) co_return Unexpected(dropped_error());
    if (ec) co_return Unexpected(pgsq::PgError::io(ec.message()));
    co_return n;
  }
  // Writes go straight to the socket and nothing is buffered here, so there is nothing to flush.
  Task<Result<void, pgsq::PgError>> flush() override { co_return Result<void, pgsq::PgError>{}; }
  void shut_down() noexcept override {
    // Ends both directions, which wakes a read still waiting on the socket. The descriptor itself
    // stays open until the socket is destroyed, and the check makes a call on a closed socket do
    // nothing.
    if (socket_.is_open()) (void)::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

 private:
  bool tunnel_dropped() const { return dropped_ && dropped_->load(); }
  static pgsq::PgError dropped_error() {
    return pgsq::PgError::proxy(proxy::ProxyError::ssh(std::string(proxy::tunnel_dropped)).display());
  }

  asio::local::stream_protocol::socket socket_;
  std::shared_ptr<const std::atomic<bool>> dropped_;
};

// Keeps the settings, not a connection: each stream is opened anew, so sessions do not share one.
class SshPgTunnel final : public pgsq::PgTunnel {
 public:
  explicit SshPgTunnel(config::SshProxyConfig settings) : settings_(std::move(settings)) {}

  Task<Result<std::unique_ptr<pgsq::PgStream>, pgsq::PgError>> open_stream(asio::any_io_executor executor, std::string host,
                                                                           std::uint16_t port) const override {
    // The method is const and may be called again for the next session, so a copy is moved into
    // the tunnel and the member stays whole.
    config::SshProxyConfig settings = settings_;
    auto stream = co_await proxy::open_tunnel_stream(std::move(settings), std::move(host), port);
    if (!stream) co_return Unexpected(pgsq::PgError::proxy(stream.error().display()));
    asio::local::stream_protocol::socket socket(executor);
    boost::system::error_code ec;
    // Until the release below, `stream` still owns the descriptor. If assign fails, the early
    // return leaves it there to be closed.
    socket.assign(asio::local::stream_protocol(), stream->native_handle(), ec);
    if (ec) co_return Unexpected(pgsq::PgError::io(ec.message()));
    // Shared ownership lets the flag outlive `stream`, which ends with this call.
    auto dropped = stream->dropped();
    (void)stream->release();  // the socket owns it now
    co_return std::unique_ptr<pgsq::PgStream>(std::make_unique<TunnelledPgStream>(std::move(socket), std::move(dropped)));
  }

 private:
  config::SshProxyConfig settings_;
};

// Like the PostgreSQL tunnel, but it answers with a bare descriptor, which the caller must close,
// and with plain text for a failure.
class SshQuenbaseTunnel final : public quenbase::QuenbaseTunnel {
 public:
  explicit SshQuenbaseTunnel(config::SshProxyConfig settings) : settings_(std::move(settings)) {}

  Task<Result<int, std::string>> open_stream(std::string host, std::uint16_t port) const override {
    config::SshProxyConfig settings = settings_;
    auto stream = co_await proxy::open_tunnel_stream(std::move(settings), std::move(host), port);
    if (!stream) co_return Unexpected(stream.error().display());
    co_return stream->release();  // the client's socket owns it now
  }

 private:
  config::SshProxyConfig settings_;
};

}  // namespace

// Expects the SSH alternative: std::get throws std::bad_variant_access for another kind of proxy.
std::shared_ptr<const quenbase::QuenbaseTunnel> quenbase_tunnel(config::ProxyConfig proxy) {
  return std::make_shared<const SshQuenbaseTunnel>(std::get<config::SshProxyConfig>(std::move(proxy)));
}

std::shared_ptr<const pgsq::PgTunnel> postgres_tunnel(config::ProxyConfig proxy) {
  return std::make_shared<const SshPgTunnel>(std::get<config::SshProxyConfig>(std::move(proxy)));
}

Task<Result<LocalForward, DatabaseError>> open_local_forward(config::ProxyConfig proxy, std::string host, std::uint16_t port) {
  auto settings = std::get<config::SshProxyConfig>(std::move(proxy));
  auto tunnel = co_await proxy::start_ssh_tunnel(std::move(settings), std::move(host), port);
  if (!tunnel) co_return Unexpected(DatabaseError::proxy(tunnel.error().display()));
  // The address is the forward's local end, for dialling. A client that checks TLS must still be
  // given the configured host's name. The forward lasts as long as `stop`, so the caller has to
  // keep it with the connection.
  co_return LocalForward{tunnel->local_address.address().to_string(), tunnel->local_address.port(), std::move(tunnel->stop)};
}

}  // namespace tessalune::database

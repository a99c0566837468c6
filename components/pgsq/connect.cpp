// Opening a session: transport, TLS negotiation by mode, start-up, initial statement.
//
// | mode       | SSLRequest | answer N                       | chain checked | host checked |
// |------------|------------|--------------------------------|---------------|--------------|
// | Disabled   | no         | -                              | -             | -            |
// | Allow      | no         | -                              | -             | -            |
// | Preferred  | yes        | plain on the same stream       | no            | no           |
// | Required   | yes        | "server does not support TLS"  | no            | no           |
// | VerifyCa   | yes        | "server does not support TLS"  | yes           | no           |
// | VerifyFull | yes        | "server does not support TLS"  | yes           | yes          |
#include "pgsq/lib.hpp"
#include "pgsq/tls.hpp"

namespace tessalune::pgsq {
namespace {

bool sends_ssl_request(PostgresTlsMode mode) { return mode != PostgresTlsMode::Disabled && mode != PostgresTlsMode::Allow; }

// Negotiates TLS on the raw stream; returns the stream the session talks through.
Task<Result<std::unique_ptr<PgStream>, PgError>> negotiate(std::unique_ptr<PgStream> stream, PgConfig config) {
  if (!sends_ssl_request(config.tls_mode)) co_return std::move(stream);
  auto refused = co_await pg_ssl_request(*stream);
  if (!refused) co_return Unexpected(std::move(refused.error()));
  if (*refused) {
    if (config.tls_mode == PostgresTlsMode::Preferred) co_return std::move(stream);
    co_return Unexpected(pg_error_new("server does not support TLS", ""));
  }
  PgTlsOptions options;
  options.accept_invalid_certificates = config.tls_mode <= PostgresTlsMode::Required;
  options.accept_invalid_host_names = config.tls_mode != PostgresTlsMode::VerifyFull;
  options.root_certificate = config.root_certificate;
  options.identity = config.identity;
  options.server_name = config.host;
  co_return co_await pg_tls_connect(std::move(stream), std::move(options));
}

}  // namespace

Task<Result<PgClient, PgError>> pg_connect(boost::asio::any_io_executor executor, PgConfig config) {
  Result<std::unique_ptr<PgStream>, PgError> raw = Unexpected(PgError::io("no transport"));
  if (config.proxy) {
    raw = co_await config.proxy->open_stream(executor, config.host, config.port);
  } else {
    raw = co_await pg_tcp_connect(executor, config.host, config.port);
  }
  if (!raw) co_return Unexpected(std::move(raw.error()));

  auto stream = co_await negotiate(std::move(*raw), config);
  if (!stream) co_return Unexpected(std::move(stream.error()));

  PgClient client{config, PgSocket(std::move(*stream)), {}};
  auto started = co_await pg_startup(client);
  if (!started) co_return Unexpected(std::move(started.error()));

  if (client.config.initial) {
    // Its results are dropped; only its failure matters.
    auto initial = co_await pg_read_results(client, *client.config.initial);
    if (!initial) co_return Unexpected(std::move(initial.error()));
  }
  co_return std::move(client);
}

}  // namespace tessalune::pgsq

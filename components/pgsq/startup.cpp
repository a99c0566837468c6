// Start-up and authentication: the StartupMessage, then the server's requests until
// ReadyForQuery.
//
// | request           | code | answer                                   |
// |-------------------|------|------------------------------------------|
// | Ok                | 0    | nothing; keep reading                    |
// | KerberosV5        | 2    | refused                                  |
// | CleartextPassword | 3    | PasswordMessage password\0               |
// | MD5Password       | 5    | PasswordMessage "md5" + 32 hex digits \0 |
// | SASL              | 10   | one SCRAM-SHA-256 exchange               |
// | SASLContinue/Final| 11/12| refused outside an exchange              |
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <array>
#include <memory>

#include "core/blocking.hpp"

#include "pgsq/lib.hpp"

#include "pgsq/md5_auth.hpp"
#include "pgsq/sasl_auth.hpp"
#include "pgsq/stream.hpp"

namespace tessalune::pgsq {
namespace {

constexpr std::string_view startup_expected = "Authentication, ReadyForQuery, ErrorResponse";

// Clears a buffer that held a password before it is freed.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace

std::map<std::string, std::string> pg_startup_parameters(const PgConfig& config) {
  std::map<std::string, std::string> p;
  p["DateStyle"] = "ISO, MDY";
  p["client_encoding"] = "UTF8";
  p["TimeZone"] = "UTC";
  p["user"] = config.user;
  p["database"] = config.database;
  if (config.application_name) p["application_name"] = *config.application_name;
  if (config.extra_float_digits) p["extra_float_digits"] = *config.extra_float_digits;
  if (config.read_only) p["default_transaction_read_only"] = "on";
  return p;
}

Task<Result<void, PgError>> pg_md5_auth(PgClient& client, std::array<std::uint8_t, 4> salt) {
  const std::string answer = pg_md5_answer(client.config.user, client.config.password.value_or(""), salt);
  co_return co_await pg_send_message(client.socket, encode_password(answer));
}

Task<Result<void, PgError>> pg_sasl_auth(PgClient& client, std::vector<std::string> mechanisms) {
  bool scram = false;
  std::string unsupported;
  for (const auto& name : mechanisms) {
    if (name == "SCRAM-SHA-256" || name == "SCRAM-SHA-256-PLUS") {
      scram = true;
    } else {
      unsupported += (unsupported.empty() ? "" : ", ") + name;
    }
  }
  if (!scram) co_return Unexpected(PgError::message(fmt::format("unsupported SASL authentication mechanisms '{}'", unsupported)));

  auto attribute = scram_user_attribute(client.config.user);
  if (!attribute) co_return Unexpected(std::move(attribute.error()));
  auto nonce = scram_client_nonce();
  if (!nonce) co_return Unexpected(std::move(nonce.error()));
  // Channel binding is never used, also when the server offers only the -PLUS variant.
  auto exchange = std::make_shared<ScramExchange>(std::move(*attribute), client.config.password.value_or(""), std::move(*nonce));

  auto sent = co_await pg_send_message(client.socket, encode_sasl_initial("SCRAM-SHA-256", exchange->client_first()));
  if (!sent) co_return sent;

  auto m = co_await pg_read_message(client.socket);
  if (!m) co_return Unexpected(std::move(m.error()));
  if (m->kind != BackendKind::Authentication || m->auth.kind != AuthKind::SaslContinue)
    co_return Unexpected(pg_unexpected_message("SASLContinue", *m));

  // The server picks the iteration count (up to millions of rounds): the keys are derived on
  // the blocking pool so that no I/O thread, and no other session on it, waits for them.
  auto derive = [exchange, server_first = std::move(m->auth.data)] { return exchange->client_final(server_first); };
  auto derived = co_await core::run_blocking(std::move(derive));
  if (!derived) co_return Unexpected(PgError::message(derived.error().display()));
  auto final_message = std::move(*derived);
  if (!final_message) co_return Unexpected(std::move(final_message.error()));
  sent = co_await pg_send_message(client.socket, encode_sasl_response(*final_message));
  if (!sent) co_return sent;

  m = co_await pg_read_message(client.socket);
  if (!m) co_return Unexpected(std::move(m.error()));
  if (m->kind == BackendKind::ErrorResponse) co_return Unexpected(pg_error_response_text(std::move(m->fields)));
  if (m->kind != BackendKind::Authentication || m->auth.kind != AuthKind::SaslFinal)
    co_return Unexpected(pg_unexpected_message("SASLFinal", *m));
  co_return exchange->verify(m->auth.data);
}

namespace {

// Reads until the peer closes the stream (or it fails), dropping what arrives.
Task<void> wait_for_close(PgStream& stream) {
  std::array<char, 64> ignored{};
  for (int reads = 0; reads < 16; ++reads) {
    auto read = co_await stream.read_some(std::span<char>(ignored.data(), ignored.size()));
    if (!read || *read == 0) co_return;
  }
}

}  // namespace

Task<Result<void, PgError>> pg_send_cancel(boost::asio::any_io_executor executor, std::string host, std::uint16_t port,
                                           PgCancelKey key) {
  return pg_send_cancel(std::move(executor), std::move(host), port, key, nullptr);
}

Task<Result<void, PgError>> pg_send_cancel(boost::asio::any_io_executor executor, std::string host, std::uint16_t port,
                                           PgCancelKey key, std::shared_ptr<const PgTunnel> tunnel) {
  std::optional<Result<std::unique_ptr<PgStream>, PgError>> stream;
  if (tunnel)
    stream = co_await tunnel->open_stream(executor, std::move(host), port);
  else
    stream = co_await pg_tcp_connect(executor, std::move(host), port);
  if (!*stream) co_return Unexpected(std::move(stream->error()));
  const std::string request = encode_cancel_request(key);
  auto sent = co_await pg_write_all(***stream, std::span<const char>(request.data(), request.size()));
  if (!sent) co_return sent;
  if (auto flushed = co_await (**stream)->flush(); !flushed) co_return flushed;
  // The server closes the connection once it has passed the cancel on, so waiting for that
  // keeps a late cancel from reaching the session's next statement; a server that never closes
  // it holds Stop no longer than the cancel wait.
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(executor, cancel_wait);
  auto closed = wait_for_close(***stream);
  auto waited = timer.async_wait(boost::asio::use_awaitable);
  co_await (std::move(closed) || std::move(waited));
  co_return Result<void, PgError>{};
}

Task<Result<void, PgError>> pg_startup(PgClient& client) {
  auto sent = co_await pg_send_message(client.socket, encode_startup(pg_startup_parameters(client.config)));
  if (!sent) co_return sent;
  for (;;) {
    auto m = co_await pg_read_message(client.socket);
    if (!m) co_return Unexpected(std::move(m.error()));
    switch (m->kind) {
      case BackendKind::ReadyForQuery: co_return Result<void, PgError>{};
      case BackendKind::ErrorResponse: co_return Unexpected(pg_error_response_text(std::move(m->fields)));
      case BackendKind::Authentication: break;
      default: co_return Unexpected(pg_unexpected_message(startup_expected, *m));
    }
    Result<void, PgError> answered;
    switch (m->auth.kind) {
      case AuthKind::Ok: break;
      case AuthKind::CleartextPassword: {
        std::string password = client.config.password.value_or("");
        auto encoded = encode_password(password);
        wipe(password);
        answered = co_await pg_send_message(client.socket, std::move(encoded));
        break;
      }
      case AuthKind::Md5Password: answered = co_await pg_md5_auth(client, m->auth.salt); break;
      case AuthKind::Sasl: answered = co_await pg_sasl_auth(client, std::move(m->auth.mechanisms)); break;
      case AuthKind::KerberosV5:
      case AuthKind::SaslContinue:
      case AuthKind::SaslFinal:
        co_return Unexpected(PgError::message(fmt::format("unsupported authentication method: {}", auth_debug(m->auth))));
    }
    if (!answered) co_return answered;
  }
}

}  // namespace tessalune::pgsq

/*
 * Runs a TLS client session with OpenSSL working purely on memory, while coroutines carry its
 * records over another PgStream. pg_tls_connect builds the context and session from the options,
 * wraps them in a TlsStream and drives the handshake before handing the stream out. Each operation
 * has the same shape: try the OpenSSL call, send whatever it produced, feed it received bytes if
 * it wants more, then try again. The from_pem functions parse the certificates and keys that the
 * context later refers to.
 */
#include "pgsq/tls.hpp"

#include <arpa/inet.h>

#include <array>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tessalune::pgsq {
namespace {

// OpenSSL's newest queued message, or `fallback` when the queue is empty.
std::string openssl_message(std::string fallback) {
  // ERR_get_error takes the oldest entry off the queue, so the loop leaves the newest in `last`
  // and the queue empty.
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return fallback;
  std::array<char, 256> text{};
  ERR_error_string_n(last, text.data(), text.size());
  return text.data();
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// The BIO reads straight from the string's memory without copying it, so `text` must outlive the
// returned pointer.
BioPtr memory_bio(const std::string& text) { return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

bool is_ip_literal(const std::string& host) {
  std::array<unsigned char, 16> out{};
  return inet_pton(AF_INET, host.c_str(), out.data()) == 1 || inet_pton(AF_INET6, host.c_str(), out.data()) == 1;
}

// Plain bytes on the outside, TLS records on the inner stream. OpenSSL talks to one half of a BIO
// pair; flush_out and fill_in work the other half, `network_`.
class TlsStream final : public PgStream {
 public:
  TlsStream(std::unique_ptr<PgStream> inner, SSL_CTX* ctx, SSL* ssl, BIO* network)
      : inner_(std::move(inner)), ctx_(ctx), ssl_(ssl), network_(network) {}
  // The network half was never given to the SSL object, so it needs its own free.
  ~TlsStream() override {
    SSL_free(ssl_);  // frees the internal half of the BIO pair with it
    BIO_free(network_);
    SSL_CTX_free(ctx_);
  }

  void shut_down() noexcept override { inner_->shut_down(); }

  // Returns the handshake's failure text, or nothing on success.
  Task<std::optional<std::string>> handshake() {
    for (;;) {
      // SSL_get_error also looks at the thread's error queue, so a leftover entry from other work
      // would make a plain "want read" look like a failure.
      ERR_clear_error();
      const int r = SSL_do_handshake(ssl_);
      const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      // The text is taken before the co_await below, because other work on this thread may change
      // the error queue while this coroutine is suspended.
      std::string failure =
          e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? std::string() : failure_text();
      // Send what OpenSSL produced (also its alert when the handshake failed).
      auto out = co_await flush_out();
      // The handshake's own failure wins over a failed send of the alert, as it names the real
      // cause.
      if (!failure.empty()) co_return failure;
      if (!out) co_return out.error().display();
      // Success is reported only after flush_out, since the client's last handshake message may
      // still have been waiting in the BIO pair.
      if (e == SSL_ERROR_NONE) co_return std::nullopt;
      if (e == SSL_ERROR_WANT_READ) {
        auto in = co_await fill_in();
        if (!in) co_return in.error().display();
        if (!*in) co_return std::string("unexpected end of stream during the handshake");
      }
    }
  }

  Task<Result<std::size_t, PgError>> read_some(std::span<char> buffer) override {
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      const int r = SSL_read_ex(ssl_, buffer.data(), buffer.size(), &n);
      if (r == 1) co_return n;
      const int e = SSL_get_error(ssl_, r);
      // The peer sent close_notify, the regular end of a TLS session; it reads as 0 bytes, like
      // the end of any stream.
      if (e == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) co_return Unexpected(PgError::io(failure_text()));
      // Pending output goes out before waiting for input, since the peer may not answer until it
      // has received it.
      auto out = co_await flush_out();
      if (!out) co_return Unexpected(std::move(out.error()));
      if (e == SSL_ERROR_WANT_READ) {
        auto in = co_await fill_in();
        if (!in) co_return Unexpected(std::move(in.error()));
        if (!*in) co_return std::size_t{0};  // the peer closed without close_notify
      }
    }
  }

  Task<Result<std::size_t, PgError>> write_some(std::span<const char> bytes) override {
    if (bytes.empty()) co_return std::size_t{0};
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      // A retry must pass the same bytes, which the loop does. A 40,000-byte write makes three
      // records (16,384, 16,384 and 7,232 bytes), more than the pair buffers at once, so OpenSSL
      // reports WANT_WRITE, flush_out makes room and the call resumes.
      const int r = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n);
      const int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
        co_return Unexpected(PgError::io(failure_text()));
      auto out = co_await flush_out();
      if (!out) co_return Unexpected(std::move(out.error()));
      if (e == SSL_ERROR_NONE) co_return n;
      if (e == SSL_ERROR_WANT_READ) {
        auto in = co_await fill_in();
        if (!in) co_return Unexpected(std::move(in.error()));
        // Unlike in read_some, the end of the stream is an error here, because the bytes have not
        // been accepted yet.
        if (!*in) co_return Unexpected(PgError::io("early eof"));
      }
    }
  }

  Task<Result<void, PgError>> flush() override {
    auto out = co_await flush_out();
    if (!out) co_return out;
    co_return co_await inner_->flush();
  }

 private:
  std::string failure_text() {
    // A rejected certificate is reported by its specific reason, such as an expired date or a
    // host-name mismatch, in place of the general text in the queue.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
    return openssl_message("TLS failure");
  }

  // Moves every TLS record OpenSSL has produced to the stream under it.
  Task<Result<void, PgError>> flush_out() {
    // Repeats because the pair can hold more than one scratch buffer's worth.
    while (BIO_ctrl_pending(network_) > 0) {
      const int n = BIO_read(network_, scratch_.data(), static_cast<int>(scratch_.size()));
      if (n <= 0) break;
      auto w = co_await pg_write_all(*inner_, std::span<const char>(scratch_.data(), static_cast<std::size_t>(n)));
      if (!w) co_return w;
    }
    // Flushes even when nothing was pending, so records cannot sit in the inner stream's buffer
    // while fill_in waits for the reply.
    co_return co_await inner_->flush();
  }

  // Reads once from the stream under it into OpenSSL; false at the end of the stream.
  Task<Result<bool, PgError>> fill_in() {
    // Reading no more than the pair is guaranteed to accept means the BIO_write below takes every
    // byte read.
    const std::size_t room = std::min(scratch_.size(), BIO_ctrl_get_write_guarantee(network_));
    auto n = co_await inner_->read_some(std::span<char>(scratch_.data(), room));
    if (!n) co_return Unexpected(std::move(n.error()));
    if (*n == 0) co_return false;
    BIO_write(network_, scratch_.data(), static_cast<int>(*n));
    co_return true;
  }

  std::unique_ptr<PgStream> inner_;
  // The three raw pointers are owned here and released by the destructor.
  SSL_CTX* ctx_;
  SSL* ssl_;
  BIO* network_;
  // Shared by flush_out and fill_in and held across their awaits, so a read and a write on this
  // stream must not overlap.
  std::array<char, 16384> scratch_{};
};

}  // namespace

// Reads the first certificate in the text and ignores what follows it.
Result<std::shared_ptr<const PgCertificate>, std::string> PgCertificate::from_pem(const std::string& pem) {
  ERR_clear_error();
  auto bio = memory_bio(pem);
  X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!x) return Unexpected(openssl_message("no certificate found"));
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<PgCertificate> c(new PgCertificate());
  c->x509_ = x;
  return std::shared_ptr<const PgCertificate>(std::move(c));
}

PgCertificate::~PgCertificate() { X509_free(static_cast<X509*>(x509_)); }

Result<std::shared_ptr<const PgIdentity>, std::string> PgIdentity::from_pem(const std::string& cert_pem,
                                                                            const std::string& key_pem) {
  ERR_clear_error();
  std::shared_ptr<PgIdentity> id(new PgIdentity());
  auto certs = memory_bio(cert_pem);
  X509* leaf = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
  if (!leaf) return Unexpected(openssl_message("no certificate found"));
  // Each parsed object is stored in `id` at once, so an early return below frees it through the
  // destructor.
  id->leaf_ = leaf;
  auto* chain = sk_X509_new_null();
  id->chain_ = chain;
  while (X509* more = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) sk_X509_push(chain, more);
  ERR_clear_error();  // the end of the chain shows as a "no start line" error

  auto key_bio = memory_bio(key_pem);
  // PKCS#8 only ("BEGIN PRIVATE KEY"); no pass phrase callback, so an encrypted key fails.
  PKCS8_PRIV_KEY_INFO* info = PEM_read_bio_PKCS8_PRIV_KEY_INFO(key_bio.get(), nullptr, nullptr, nullptr);
  if (!info) return Unexpected(openssl_message("no PKCS#8 private key found"));
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  // The key is a separate object, so `info` is released before the check, on both outcomes.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return Unexpected(openssl_message("unusable private key"));
  id->key_ = key;
  if (X509_check_private_key(leaf, key) != 1) return Unexpected(openssl_message("private key does not match the certificate"));
  return std::shared_ptr<const PgIdentity>(std::move(id));
}

// Also runs on an identity that from_pem gave up on halfway, when some members are still null; the
// OpenSSL free functions accept null.
PgIdentity::~PgIdentity() {
  X509_free(static_cast<X509*>(leaf_));
  if (chain_) sk_X509_pop_free(static_cast<STACK_OF(X509)*>(chain_), X509_free);
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

Task<Result<std::unique_ptr<PgStream>, PgError>> pg_tls_connect(std::unique_ptr<PgStream> inner, PgTlsOptions options) {
  ERR_clear_error();
  // Drains the error queue when called, so it belongs right at the step that failed.
  auto build_failed = [] { return pg_error_new("connector build failed", openssl_message("TLS set-up failed")); };
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) co_return Unexpected(build_failed());
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    SSL_CTX_free(ctx);
    co_return Unexpected(build_failed());
  }
  // The store takes its own reference, so the certificate stays owned by PgCertificate and can
  // serve many sessions.
  if (options.root_certificate &&
      X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), static_cast<X509*>(options.root_certificate->native())) != 1) {
    SSL_CTX_free(ctx);
    co_return Unexpected(build_failed());
  }
  if (options.identity) {
    const auto& id = *options.identity;
    // These calls and add1_chain_cert add references too, leaving the shared identity untouched.
    bool ok = SSL_CTX_use_certificate(ctx, static_cast<X509*>(id.leaf())) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(id.key())) == 1;
    auto* chain = static_cast<STACK_OF(X509)*>(id.chain());
    for (int k = 0; ok && k < sk_X509_num(chain); ++k) ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, k)) == 1;
    if (!ok) {
      SSL_CTX_free(ctx);
      co_return Unexpected(build_failed());
    }
  }
  SSL_CTX_set_verify(ctx, options.accept_invalid_certificates ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);

  SSL* ssl = SSL_new(ctx);
  BIO* internal = nullptr;
  BIO* network = nullptr;
  // Size 0 selects OpenSSL's default buffer size. If SSL_new failed, the pair is not created and
  // both BIO pointers stay null.
  if (!ssl || BIO_new_bio_pair(&internal, 0, &network, 0) != 1) {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    co_return Unexpected(build_failed());
  }
  // The session takes over the internal half for both directions; the network half stays with this
  // code.
  SSL_set_bio(ssl, internal, internal);
  SSL_set_connect_state(ssl);
  // From here the stream owns ctx, ssl and network, so the returns below free nothing by hand.
  auto stream = std::make_unique<TlsStream>(std::move(inner), ctx, ssl, network);

  const bool ip = is_ip_literal(options.server_name);
  // Server name indication carries host names only; an address literal is not allowed there.
  if (!ip && !options.server_name.empty()) SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
  // Accepting invalid certificates drops the name check as well. The expected name must be set
  // before the handshake, which is when OpenSSL compares it.
  if (!options.accept_invalid_certificates && !options.accept_invalid_host_names) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is matched against the certificate's IP entries, a name against its host names.
    const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, options.server_name.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, options.server_name.c_str(), 0);
    if (set != 1) co_return Unexpected(build_failed());
  }

  auto failure = co_await stream->handshake();
  if (failure) co_return Unexpected(pg_error_new("connect failed", *failure));
  co_return std::unique_ptr<PgStream>(std::move(stream));
}

}  // namespace tessalune::pgsq

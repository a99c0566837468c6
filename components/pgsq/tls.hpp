#pragma once
// TLS for a session, over any PgStream. OpenSSL runs on memory BIOs and this layer moves
// the records between them and the stream under it, so TLS works the same over TCP and over
// an SSH channel.
//
// Which checks each session mode makes is decided by the caller through PgTlsOptions.
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/task.hpp"
#include "pgsq/error.hpp"
#include "pgsq/stream.hpp"

namespace tessalune::pgsq {

// A parsed trusted root certificate. Shared and immutable, so settings copy cheaply.
class PgCertificate {
 public:
  // Parses one PEM certificate; the error is OpenSSL's message.
  [[nodiscard]] static Result<std::shared_ptr<const PgCertificate>, std::string> from_pem(const std::string& pem);
  ~PgCertificate();
  PgCertificate(const PgCertificate&) = delete;
  PgCertificate& operator=(const PgCertificate&) = delete;
  [[nodiscard]] void* native() const { return x509_; }  // X509*, owned by this object

 private:
  PgCertificate() = default;
  void* x509_ = nullptr;
};

// A client identity: a certificate chain (leaf first) with its private key.
class PgIdentity {
 public:
  // Parses a PEM chain and a PEM PKCS#8 key and checks that the key belongs to the leaf.
  [[nodiscard]] static Result<std::shared_ptr<const PgIdentity>, std::string> from_pem(const std::string& cert_pem,
                                                                                       const std::string& key_pem);
  ~PgIdentity();
  PgIdentity(const PgIdentity&) = delete;
  PgIdentity& operator=(const PgIdentity&) = delete;
  [[nodiscard]] void* leaf() const { return leaf_; }    // X509*
  [[nodiscard]] void* chain() const { return chain_; }  // STACK_OF(X509)* of the rest
  [[nodiscard]] void* key() const { return key_; }      // EVP_PKEY*

 private:
  PgIdentity() = default;
  void* leaf_ = nullptr;
  void* chain_ = nullptr;
  void* key_ = nullptr;
};

struct PgTlsOptions {
  bool accept_invalid_certificates = false;               // skip the chain check
  bool accept_invalid_host_names = false;                 // skip the host-name check
  std::shared_ptr<const PgCertificate> root_certificate;  // trusted beside the system roots
  std::shared_ptr<const PgIdentity> identity;
  std::string server_name;  // for SNI and the host-name check
};

// Runs the TLS handshake over `inner` and returns the TLS stream that owns it.
// Errors: TLS kind, "connector build failed, {}" or "connect failed, {}".
[[nodiscard]] Task<Result<std::unique_ptr<PgStream>, PgError>> pg_tls_connect(std::unique_ptr<PgStream> inner,
                                                                              PgTlsOptions options);

}  // namespace tessalune::pgsq

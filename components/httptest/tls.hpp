#pragma once
// Certificates for TLS tests, made in memory with OpenSSL: a self-signed server identity, or
// a certificate authority that issues server and client identities. Keys are P-256, names go
// into subjectAltName (IP addresses as IP entries), validity is one day back to one day ahead.
#include <string>
#include <vector>

namespace tessalune::httptest {

struct TlsIdentity {
  std::string cert_pem;  // the certificate (PEM)
  std::string key_pem;   // its private key (PKCS#8 PEM)
};

// A self-signed identity for `names` (default: localhost and 127.0.0.1).
[[nodiscard]] TlsIdentity self_signed(std::vector<std::string> names = {"localhost", "127.0.0.1"});

class CertificateAuthority {
 public:
  // A new root CA named `common_name`.
  explicit CertificateAuthority(std::string common_name = "Tessalune Test Root");
  [[nodiscard]] const TlsIdentity& root() const noexcept { return root_; }
  // An identity for `names`, signed by this CA (usable as server or client certificate).
  [[nodiscard]] TlsIdentity issue(std::vector<std::string> names) const;

 private:
  TlsIdentity root_;
};

}  // namespace tessalune::httptest

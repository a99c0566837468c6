// TLS material of a client: PEM parsed once at creation (so bad material is a builder error
// before any request), then installed into each TLS context the transfer library makes.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/detail.hpp"

namespace tessalune::http::detail {
namespace {

std::string openssl_reason(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Every certificate in `pem`, in order; empty when none parses.
std::vector<X509*> read_certificates(const std::string& pem) {
  std::vector<X509*> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(cert);
  ERR_clear_error();  // the loop ends on "no start line"
  BIO_free(bio);
  return out;
}

}  // namespace

TlsMaterial::~TlsMaterial() {
  for (X509* cert : roots) X509_free(cert);
  for (X509* cert : chain) X509_free(cert);
  if (cert) X509_free(cert);
  if (key) EVP_PKEY_free(key);
}

Result<std::shared_ptr<TlsMaterial>, HttpError> load_tls_material(const TlsOptions& tls) {
  if (tls.extra_root_pem.empty() && tls.client_cert_pem.empty() && tls.client_key_pem.empty())
    return std::shared_ptr<TlsMaterial>();
  auto material = std::make_shared<TlsMaterial>();
  if (!tls.extra_root_pem.empty()) {
    material->roots = read_certificates(tls.extra_root_pem);
    if (material->roots.empty()) return Unexpected(HttpError::builder("the extra root certificate is not a PEM certificate"));
  }
  if (tls.client_cert_pem.empty() != tls.client_key_pem.empty())
    return Unexpected(HttpError::builder("a client identity needs both a certificate and a private key"));
  if (!tls.client_cert_pem.empty()) {
    std::vector<X509*> certs = read_certificates(tls.client_cert_pem);
    if (certs.empty()) return Unexpected(HttpError::builder("the client certificate is not a PEM certificate"));
    material->cert = certs.front();
    material->chain.assign(certs.begin() + 1, certs.end());
    BIO* bio = BIO_new_mem_buf(tls.client_key_pem.data(), static_cast<int>(tls.client_key_pem.size()));
    material->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!material->key) return Unexpected(HttpError::builder(openssl_reason("the client key is not a PEM private key")));
    if (X509_check_private_key(material->cert, material->key) != 1)
      return Unexpected(HttpError::builder(openssl_reason("the client key does not match the client certificate")));
  }
  return material;
}

CURLcode install_tls_material(CURL*, void* ssl_ctx, void* material_ptr) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto* material = static_cast<const TlsMaterial*>(material_ptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* root : material->roots) X509_STORE_add_cert(store, root);  // duplicates are fine
  ERR_clear_error();
  if (material->cert) {
    if (SSL_CTX_use_certificate(ctx, material->cert) != 1) return CURLE_SSL_CERTPROBLEM;
    for (X509* link : material->chain)
      if (SSL_CTX_add1_chain_cert(ctx, link) != 1) return CURLE_SSL_CERTPROBLEM;
    if (SSL_CTX_use_PrivateKey(ctx, material->key) != 1) return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

}  // namespace tessalune::http::detail

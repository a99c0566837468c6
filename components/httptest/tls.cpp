/*
 * Builds X.509 certificates with OpenSSL and hands them out as PEM text. make creates a key and a
 * signed certificate as raw OpenSSL objects, and keep turns the pair into a TlsIdentity and frees
 * it. The authority stores its root only as PEM, so issue parses it back with read_back for each
 * signature and frees the parsed objects afterwards.
 */
#include "httptest/tls.hpp"

#include <arpa/inet.h>

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tessalune::httptest {
namespace {

// Owning raw pointers without a destructor: whoever holds a Made last must free both, as keep and
// issue do.
struct Made {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer and has no terminating NUL, so the text is copied by
  // length before BIO_free releases it.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher and null passphrase arguments leave the key unencrypted, so read_back can load
  // it without a password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // Position -1 appends. The certificate takes a copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string alt_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    unsigned char buffer[16];
    const bool ip = inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
    if (!out.empty()) out += ',';
    out += (ip ? "IP:" : "DNS:") + name;
  }
  return out;
}

// A certificate for `names` with a new key, signed by `issuer` (self-signed when null).
Made make(const std::string& common_name, const std::vector<std::string>& names, bool ca, const Made* issuer) {
  static long serial = 1;
  Made made;
  made.key = EVP_EC_gen("P-256");
  check(made.key != nullptr, "key");
  made.cert = X509_new();
  // The encoded version counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(made.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(made.cert), serial++);
  // Offsets are in seconds from now, 86400 being one day.
  X509_gmtime_adj(X509_getm_notBefore(made.cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(made.cert), 86400);
  X509_set_pubkey(made.cert, made.key);
  X509_NAME* name = X509_get_subject_name(made.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // When self-signed, the certificate is its own issuer, so its subject must be filled in before
  // the next line copies it as issuer name.
  X509* issuer_cert = issuer ? issuer->cert : made.cert;
  X509_set_issuer_name(made.cert, X509_get_subject_name(issuer_cert));
  if (ca) {
    add_extension(made.cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(made.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(made.cert, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(made.cert, issuer_cert, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  // "hash" derives the identifier from the certificate's public key, so X509_set_pubkey must have
  // run by now.
  add_extension(made.cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (!names.empty()) add_extension(made.cert, issuer_cert, NID_subject_alt_name, alt_names(names));
  // Signing comes last because the signature covers all fields and extensions set above.
  check(X509_sign(made.cert, issuer ? issuer->key : made.key, EVP_sha256()) > 0, "sign");
  return made;
}

// Consumes made: the caller's copies of both pointers dangle afterwards.
TlsIdentity keep(Made made) {
  TlsIdentity identity{to_pem(made.cert), to_pem(made.key)};
  X509_free(made.cert);
  EVP_PKEY_free(made.key);
  return identity;
}

Made read_back(const TlsIdentity& identity) {
  Made made;
  // The BIO reads the string's bytes in place, so identity must stay alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size()));
  made.cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  made.key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  check(made.cert && made.key, "read CA");
  return made;
}

}  // namespace

TlsIdentity self_signed(std::vector<std::string> names) {
  const std::string cn = names.empty() ? "localhost" : names.front();
  return keep(make(cn, names, false, nullptr));
}

CertificateAuthority::CertificateAuthority(std::string common_name) : root_(keep(make(common_name, {}, true, nullptr))) {}

TlsIdentity CertificateAuthority::issue(std::vector<std::string> names) const {
  Made ca = read_back(root_);
  // Without names the certificate gets the common name "client" and no subjectAltName.
  const std::string cn = names.empty() ? "client" : names.front();
  TlsIdentity out = keep(make(cn, names, false, &ca));
  X509_free(ca.cert);
  EVP_PKEY_free(ca.key);
  return out;
}

}  // namespace tessalune::httptest

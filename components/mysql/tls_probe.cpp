/*
 * Opens a plain connection to a server, asks it to switch to TLS and, once the handshake has
 * checked the certificate, returns that certificate's SHA-1 digest as hex. The helpers above the
 * public function resolve and connect, move exact byte counts over the socket and turn failures
 * into Io errors. The steps must run in this order on one socket: the greeting is read whole, the
 * SSL request follows with the next sequence number, and then OpenSSL takes over the same
 * descriptor. An error returns at once, and the local owners free what was opened.
 */
#include "mysql/tls_probe.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>

namespace tessalune::mysql {

namespace {

// Largest greeting read; a real one is under 128 bytes.
constexpr std::size_t max_greeting = 1024;

// Takes the oldest OpenSSL error as the detail and clears the rest, so a later probe on this
// thread does not report it. A failed recv or send leaves no code there, and the message then ends
// after `what`.
MySqlError probe_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string detail;
  if (code != 0) {
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    detail = fmt::format(": {}", text.data());
  }
  ERR_clear_error();
  return MySqlError::io(fmt::format("TLS check of the server failed: {}{}", what, detail));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// recv may hand over fewer bytes than asked, so this loops until n is 0. A closed peer (0), an
// error and an expired timeout (both -1) all give false.
bool read_all(int fd, unsigned char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const unsigned char* in, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::send(fd, in, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    in += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

Result<void, MySqlError> dial(Fd& sock, const std::string& host, std::uint16_t port, unsigned int timeout_seconds) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return Unexpected(MySqlError::io(fmt::format("cannot resolve '{}': {}", host, ::gai_strerror(rc))));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // The send limit bounds connect() too; the receive limit bounds a server that stays silent.
    const timeval limit{static_cast<time_t>(timeout_seconds), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Only a connected descriptor passes to sock, which closes it from then on; a failed one is
    // closed here before the next address is tried.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      sock.fd = fd;
      return {};
    }
    ::close(fd);
  }
  return Unexpected(MySqlError::io(fmt::format("cannot connect to '{}' port {}", host, port)));
}

}  // namespace

Result<std::string, MySqlError> mysql_tls_probe(const std::string& host, std::uint16_t port, const std::string& name,
                                                const std::optional<std::string>& ca_pem, unsigned int timeout_seconds) {
  // Declared first so that it is destroyed last: the SSL object below is freed while its
  // descriptor is still open.
  Fd sock;
  if (auto dialed = dial(sock, host, port, timeout_seconds); !dialed) return Unexpected(dialed.error());

  std::array<unsigned char, 4> header{};
  if (!read_all(sock.fd, header.data(), header.size())) return Unexpected(probe_error("no greeting"));
  // Little-endian length: bytes 4A 00 00 give 74. It is checked before the payload is read because
  // the buffer holds max_greeting bytes.
  const std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  if (length == 0 || length > max_greeting) return Unexpected(probe_error("unexpected greeting"));
  std::array<unsigned char, max_greeting> greeting{};
  if (!read_all(sock.fd, greeting.data(), length)) return Unexpected(probe_error("short greeting"));
  if (greeting[0] == 0xFF) return Unexpected(probe_error("the server refused the connection"));

  // SSL request: capabilities PROTOCOL_41 | SSL | SECURE_CONNECTION, max packet 16 MiB,
  // utf8mb4, 23 reserved zero bytes.
  constexpr std::uint32_t caps = 0x200 | 0x800 | 0x8000;
  std::array<unsigned char, 36> request{};
  request[0] = 32;
  request[3] = static_cast<unsigned char>(header[3] + 1);
  // Lowest byte first: caps is 0x8A00, so bytes 4 to 7 become 00 8A 00 00.
  for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<unsigned char>(caps >> (8 * i));
  request[8 + 3] = 1;  // 0x01000000
  request[12] = 45;
  if (!write_all(sock.fd, request.data(), request.size())) return Unexpected(probe_error("cannot send the SSL request"));

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return Unexpected(probe_error("no TLS context"));
  // Without this a client handshake would not be stopped by a failed chain check.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (ca_pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(ca_pem->data(), static_cast<int>(ca_pem->size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca.get()) != 1)
      return Unexpected(probe_error("the root certificate cannot be read"));
  }
  SSL_CTX_set_default_verify_paths(ctx.get());

  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
  if (!ssl) return Unexpected(probe_error("no TLS session"));
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // This call fails for anything but an IP literal, so a host name takes the branch: it is matched
  // against the certificate's names and also sent as SNI, which does not carry addresses.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1)
      return Unexpected(probe_error("the host name cannot be checked"));
    SSL_set_tlsext_host_name(ssl.get(), name.c_str());
  }
  SSL_set_fd(ssl.get(), sock.fd);
  if (SSL_connect(ssl.get()) != 1) {
    // A verdict other than X509_V_OK names the certificate as the cause; with X509_V_OK the
    // handshake broke for some other reason.
    const long verdict = SSL_get_verify_result(ssl.get());
    if (verdict != X509_V_OK)
      return Unexpected(
          probe_error(fmt::format("certificate for '{}' refused: {}", name, X509_verify_cert_error_string(verdict))));
    return Unexpected(probe_error("handshake failed"));
  }
  std::unique_ptr<X509, decltype(&X509_free)> peer(SSL_get1_peer_certificate(ssl.get()), &X509_free);
  if (!peer) return Unexpected(probe_error("no server certificate"));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (X509_digest(peer.get(), EVP_sha1(), digest.data(), &digest_len) != 1)
    return Unexpected(probe_error("no certificate fingerprint"));
  SSL_shutdown(ssl.get());

  std::string fingerprint;
  for (unsigned int i = 0; i < digest_len; ++i) fingerprint += fmt::format("{:02X}", digest[i]);
  return fingerprint;
}

}  // namespace tessalune::mysql

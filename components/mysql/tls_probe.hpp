#pragma once
// Certificate checks against a name other than the address connected to (a server reached
// through a local forwarder is still the configured host). The client library can check a
// certificate only against the host it dials, so a probe does the check first:
//
// | step | bytes                                                                   |
// |------|-------------------------------------------------------------------------|
// | 1    | read the server's greeting packet (3-byte length, sequence, payload)    |
// | 2    | send the 32-byte SSL request (protocol 4.1, SSL, secure connection)     |
// | 3    | TLS handshake: chain checked against the roots, name against `name`     |
//
// The probe sends no credentials. The certificate it accepted is then pinned by its SHA-1
// fingerprint on the real connection, which the library checks during the handshake, before
// authentication.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "mysql/error.hpp"

namespace tessalune::mysql {

// Blocks, each connect, read and write for at most `timeout_seconds`. The fingerprint of the
// server's certificate as hex digit pairs, or an Io error when the server cannot be reached,
// stays silent, offers no TLS, or its certificate fails the checks.
[[nodiscard]] Result<std::string, MySqlError> mysql_tls_probe(const std::string& host, std::uint16_t port,
                                                              const std::string& name, const std::optional<std::string>& ca_pem,
                                                              unsigned int timeout_seconds = 30);

}  // namespace tessalune::mysql

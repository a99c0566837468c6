#pragma once
// Writes PuTTY key files (versions 2 and 3) from an unencrypted OpenSSH private key, from the
// published description of the format, so the decoder can be tried on keys made here.
#include <string>

namespace tessalune::proxy::testing {

// `version` 2 or 3; an empty passphrase writes an unencrypted file.
std::string putty_key_from_openssh(const std::string& openssh_text, int version, const std::string& passphrase,
                                   const std::string& comment = "test key");

}  // namespace tessalune::proxy::testing

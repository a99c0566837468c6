#pragma once
// Private keys given as text, decoded for one login: the OpenSSH format, PEM (PKCS#1 RSA, SEC1
// EC, PKCS#8 plain or encrypted, and PEM's older encryption), and PuTTY key files (.ppk
// versions 2 and 3, decoded here). A key that needs a passphrase but has none is refused with
// "The key is encrypted" before any decoder could ask for one on a terminal.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "proxy/error.hpp"

struct ssh_key_struct;

namespace tessalune::proxy {

struct SshKeyDeleter {
  void operator()(ssh_key_struct* key) const noexcept;
};
// An owned libssh key; freed (and its secret wiped by libssh) when it goes.
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyDeleter>;

// Decodes `text` with `passphrase` (absent: none; an empty text is a passphrase of length 0).
// Failures are SshKeys with the decoder's text; no secret is ever part of that text.
[[nodiscard]] Result<SshKey, ProxyError> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase);

// True when `text` is a PEM or OpenSSH private key whose secret part is encrypted.
[[nodiscard]] bool private_key_is_encrypted(std::string_view text);

}  // namespace tessalune::proxy

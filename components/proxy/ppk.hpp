#pragma once
// PuTTY private key files, versions 2 and 3, turned into the OpenSSH private-key format that
// the SSH library reads.
//
//   PuTTY-User-Key-File-N: ALGORITHM       N is 2 or 3
//   Encryption: none | aes256-cbc
//   Comment: TEXT
//   Public-Lines: COUNT                    then COUNT lines of base64: the public key blob
//   Key-Derivation: Argon2id|Argon2i|Argon2d   version 3, encrypted only, with
//   Argon2-Memory / -Passes / -Parallelism / -Salt (KiB, count, count, hex)
//   Private-Lines: COUNT                   then COUNT lines of base64: the private blob
//   Private-MAC: HEX
//
// Decryption: AES-256-CBC without padding. Version 2 takes its key from SHA-1 of a 4-byte
// counter (0, then 1) followed by the passphrase, and a zero IV; version 3 takes key, IV and
// MAC key (32 + 16 + 32 bytes) from Argon2 over the passphrase and salt.
// MAC over string(algorithm), string(encryption), string(comment), string(public blob),
// string(private blob): version 2 HMAC-SHA-1 keyed with SHA-1("putty-private-key-file-mac-key"
// + passphrase); version 3 HMAC-SHA-256 keyed with the derived MAC key (empty when the file is
// not encrypted). A wrong passphrase shows as a MAC mismatch.
//
// Algorithms: ssh-rsa, ssh-ed25519, ecdsa-sha2-nistp256/384/521.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::proxy {

// True when `text` starts like a PuTTY key file.
[[nodiscard]] bool is_putty_key(std::string_view text) noexcept;

// The key as an unencrypted OpenSSH private-key text, or the reason it cannot be read
// ("The key is encrypted" when it needs a passphrase and `passphrase` is absent).
[[nodiscard]] Result<std::string, std::string> putty_key_to_openssh(std::string_view text,
                                                                    const std::optional<std::string>& passphrase);

}  // namespace tessalune::proxy

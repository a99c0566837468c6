#pragma once
// Checking an update against the built-in public key: minisign signatures over Ed25519.
//
// Public key text (two lines; the updater keeps it as base64 of this whole text):
//   untrusted comment: <free text>
//   base64( "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes) )
// Signature text (four lines; likewise kept as base64 of the whole text):
//   untrusted comment: <free text>
//   base64( "Ed" or "ED" | key id (8) | signature (64) )   "ED": over BLAKE2b-512 of the file
//   trusted comment: <text>
//   base64( global signature (64) over signature (64) | <text> )
// The untrusted comments are not covered by any signature and are never trusted.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::platform {

// Verifies `message` against the signature text with the public key text (both as their
// two- and four-line texts). Fails with the reason: malformed key or signature, another key's
// signature, or a signature that does not match.
Result<void, std::string> verify_minisign_text(std::string_view public_key_text, std::string_view signature_text,
                                               std::string_view message);

// The same with both texts given as base64 of themselves, as update manifests and the build's
// key setting carry them.
Result<void, std::string> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                                          std::string_view message);

// The manifest address: `endpoint` with "{{target}}", "{{arch}}" and "{{current_version}}"
// replaced. Only https endpoints are accepted.
Result<std::string, std::string> update_manifest_url(std::string_view endpoint, std::string_view target, std::string_view arch,
                                                     std::string_view current_version);

}  // namespace tessalune::platform

#pragma once
// Tests' signing side of the update signatures: a fresh key pair and the minisign texts it
// makes, built here from the format's layout (see minisign.hpp).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <sodium.h>

namespace tessalune::platform {

inline std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A key pair and the minisign texts it makes, built here from the format's layout.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string public_text() const {
    return "untrusted comment: minisign public key\n" +
           b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  }
  std::string sign(std::string_view message, bool prehash = false, std::string trusted = "timestamp:1 file:app") const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    const unsigned char* data = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t size = message.size();
    if (prehash) {
      crypto_generichash(digest, sizeof digest, data, size, nullptr, 0);
      data = digest;
      size = sizeof digest;
    }
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, data, size, sk);
    std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
    std::string covered = sig_text + trusted;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), sk);
    return "untrusted comment: signature\n" + b64(std::string(prehash ? "ED" : "Ed") + id + sig_text) +
           "\ntrusted comment: " + trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  }
};

}  // namespace tessalune::platform

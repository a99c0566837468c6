#include <gtest/gtest.h>

#include <sodium.h>

#include "platform/minisign.hpp"

namespace tessalune::platform {
namespace {

std::string b64(std::string_view bytes) {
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
    return "untrusted comment: minisign public key\n" + b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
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
           "\ntrusted comment: " + trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) +
           "\n";
  }
};

TEST(UpdateSignature, AcceptsOnlyTheKeysOwnSignatureOfTheSameBytes) {
  Signer signer, other;
  std::string file = "the update's bytes";
  auto key = signer.public_text();
  EXPECT_TRUE(verify_minisign_text(key, signer.sign(file), file));
  EXPECT_TRUE(verify_minisign_text(key, signer.sign(file, true), file)) << "prehashed signatures";
  EXPECT_TRUE(verify_minisign(b64(key), b64(signer.sign(file)), file)) << "texts kept as base64";

  EXPECT_EQ(verify_minisign_text(key, signer.sign(file), file + "!").error(), "the update's signature does not match");
  other.id = "\x09\x09\x09\x09\x09\x09\x09\x09";
  EXPECT_EQ(verify_minisign_text(key, other.sign(file), file).error(), "the update was signed with another key");
  other.id = signer.id;  // same id, other key
  EXPECT_EQ(verify_minisign_text(key, other.sign(file), file).error(), "the update's signature does not match");

  auto forged = signer.sign(file);
  forged.replace(forged.find("file:app"), 8, "file:evil");
  EXPECT_EQ(verify_minisign_text(key, forged, file).error(), "the signature's trusted comment does not match");
}

TEST(UpdateSignature, MalformedTextsAreRefused) {
  Signer signer;
  std::string file = "x";
  auto key = signer.public_text();
  auto sig = signer.sign(file);
  EXPECT_EQ(verify_minisign_text("", sig, file).error(), "malformed public key");
  EXPECT_EQ(verify_minisign_text("untrusted comment: k\n!!!\n", sig, file).error(), "malformed public key");
  EXPECT_EQ(verify_minisign_text(key, "untrusted comment: s\n", file).error(), "malformed signature");
  EXPECT_EQ(verify_minisign_text(key, sig.substr(0, sig.rfind('\n', sig.size() - 2)), file).error(), "malformed signature");
  EXPECT_EQ(verify_minisign("%%%", b64(sig), file).error(), "malformed public key");
}

TEST(UpdateManifest, PlaceholdersAreFilledAndOnlyHttpsIsAccepted) {
  EXPECT_EQ(update_manifest_url("https://u.example/release/{{target}}/{{arch}}/{{current_version}}", "linux",
                                "x86_64", "0.1.0"),
            "https://u.example/release/linux/x86_64/0.1.0");
  EXPECT_FALSE(update_manifest_url("http://u.example/release/{{target}}", "linux", "x86_64", "0.1.0"));
}

}  // namespace
}  // namespace tessalune::platform

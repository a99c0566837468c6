/*
 * Signs short texts with fresh key pairs and compares each refusal of the verifier word for word,
 * so the tests also show which check failed. A case starts from a valid key and signature and
 * spoils one thing at a time; whatever it leaves intact must still pass.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "platform/minisign.hpp"
#include "platform/minisign_test_support.hpp"

namespace tessalune::platform {
namespace {

TEST(UpdateSignature, AcceptsOnlyTheKeysOwnSignatureOfTheSameBytes) {
  Signer signer, other;
  std::string file = "the update's bytes";
  auto key = signer.public_text();
  EXPECT_TRUE(verify_minisign_text(key, signer.sign(file), file));
  EXPECT_TRUE(verify_minisign_text(key, signer.sign(file, true), file)) << "prehashed signatures";
  EXPECT_TRUE(verify_minisign(b64(key), b64(signer.sign(file)), file)) << "texts kept as base64";

  EXPECT_EQ(verify_minisign_text(key, signer.sign(file), file + "!").error(), "the update's signature does not match");
  // Both signers start with the same key id, so this one has to change before the id check can
  // tell them apart.
  other.id = "\x09\x09\x09\x09\x09\x09\x09\x09";
  EXPECT_EQ(verify_minisign_text(key, other.sign(file), file).error(), "the update was signed with another key");
  other.id = signer.id;  // same id, other key
  EXPECT_EQ(verify_minisign_text(key, other.sign(file), file).error(), "the update's signature does not match");

  auto forged = signer.sign(file);
  // Edited after signing: the signature over the file still holds, and only the global signature,
  // which covers the trusted comment, can catch the change.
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
  // The search starts before the final newline, so it finds the one ahead of the fourth line; the
  // cut leaves three lines.
  EXPECT_EQ(verify_minisign_text(key, sig.substr(0, sig.rfind('\n', sig.size() - 2)), file).error(), "malformed signature");
  EXPECT_EQ(verify_minisign("%%%", b64(sig), file).error(), "malformed public key");
}

TEST(UpdateManifest, PlaceholdersAreFilledAndOnlyHttpsIsAccepted) {
  EXPECT_EQ(update_manifest_url("https://u.example/release/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "0.1.0"),
            "https://u.example/release/linux/x86_64/0.1.0");
  EXPECT_FALSE(update_manifest_url("http://u.example/release/{{target}}", "linux", "x86_64", "0.1.0"));
}

}  // namespace
}  // namespace tessalune::platform

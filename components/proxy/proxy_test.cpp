// The tunnel's pieces that need no SSH server: error texts, address texts, the known-host
// store and its check, and private-key decoding (keys made by ssh-keygen, PuTTY files written
// from them).
#include <libssh/libssh.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include <gmock/gmock.h>

#include "core/base64.hpp"
#include "proxy/error.hpp"
#include "proxy/keys.hpp"
#include "proxy/known_hosts.hpp"
#include "proxy/lib.hpp"
#include "proxy/ppk.hpp"
#include "putty_encoder.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::proxy {
namespace {

using testsupport::TempDir;

TEST(ProxyError, DisplaysItsKindsPrefixAndTheInnerTextUnchanged) {
  const std::pair<ProxyError, std::string> cases[] = {
      {ProxyError::io("Address already in use"), "Proxy IO error: Address already in use"},
      {ProxyError::ssh("Unknown server key"), "SSH proxy error: Unknown server key"},
      {ProxyError::ssh_keys("The key is encrypted"), "SSH proxy key error: The key is encrypted"},
      {ProxyError::ssh_agent("Could not reach the event loop"), "SSH Agent auth error: Could not reach the event loop"},
      {ProxyError::authenticate_fail(), "SSH proxy error: Authenticate failed"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(FormatHostPort, BracketsOnlyUnbracketedHostsWithAColon) {
  const std::tuple<std::string, std::uint16_t, std::string> cases[] = {
      {"10.1.2.3", 5432, "10.1.2.3:5432"},
      {"::1", 4567, "[::1]:4567"},
      {"[::1]", 4567, "[::1]:4567"},
      {"", 4567, ":4567"},
      {"a:b", 1, "[a:b]:1"},
      {"db.example.org", 0, "db.example.org:0"},
  };
  for (const auto& [host, port, text] : cases) EXPECT_EQ(format_host_port(host, port), text) << host;
}

HostKey key_a{"ssh-ed25519", std::string("\0\0\0\x0bssh-ed25519 A", 17)};
HostKey key_b{"ssh-ed25519", std::string("\0\0\0\x0bssh-ed25519 B", 17)};
HostKey key_rsa{"ssh-rsa", std::string("\0\0\0\x07ssh-rsa A", 13)};

TEST(KnownHostStore, RecordsTheFirstKeyPerHostAndPortAndKeepsItAcrossRuns) {
  TempDir dir("known-hosts");
  const auto file = dir / "sub" / "ssh_known_hosts";
  {
    KnownHostStore store(file);
    EXPECT_EQ(store.lookup("db.example.org", 22).value(), std::nullopt);
    EXPECT_EQ(store.record("db.example.org", 22, key_a).value(), key_a);
    // A second record for the same host and port keeps the first.
    EXPECT_EQ(store.record("db.example.org", 22, key_b).value(), key_a);
    EXPECT_EQ(store.record("db.example.org", 2222, key_b).value(), key_b);
    EXPECT_EQ(store.record("192.0.2.1", 22, key_rsa).value(), key_rsa);
  }
  KnownHostStore again(file);
  EXPECT_EQ(again.lookup("db.example.org", 22).value(), key_a);
  EXPECT_EQ(again.lookup("db.example.org", 2222).value(), key_b);
  EXPECT_EQ(again.lookup("192.0.2.1", 22).value(), key_rsa);
  EXPECT_EQ(again.lookup("192.0.2.1", 2222).value(), std::nullopt);
  // Replaced whole, never edited in place: no temporary file is left behind.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KnownHostStore, KeepsLinesItDoesNotReadAndRefusesAFileItCannotRead) {
  TempDir dir("known-hosts");
  const auto file = dir.write("hosts", "# written by a newer version\nsomething else entirely\n");
  {
    KnownHostStore store(file);
    ASSERT_TRUE(store.record("h", 22, key_a));
  }
  const std::string text = testsupport::read_file(file);
  EXPECT_THAT(text, ::testing::HasSubstr("# written by a newer version\nsomething else entirely\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("h\t22\tssh-ed25519\t"));

  // A folder where the file should be cannot be read: nothing is looked up or recorded.
  std::filesystem::create_directories(dir / "blocked");
  KnownHostStore blocked(dir / "blocked");
  EXPECT_FALSE(blocked.lookup("h", 22));
  EXPECT_FALSE(blocked.record("h", 22, key_a));
}

TEST(KnownHostStore, SessionsRacingToANewHostRecordOneKey) {
  TempDir dir("known-hosts");
  KnownHostStore store(dir / "hosts");
  std::vector<std::thread> threads;
  std::vector<HostKey> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = store.record("race", 22, i % 2 ? key_a : key_b).value(); });
  for (auto& t : threads) t.join();
  for (const auto& k : seen) EXPECT_EQ(k, seen[0]);
}

// Once recorded at first contact unseen: now only a key the user trusted is accepted.
TEST(SshClientHandler, AcceptsTheRecordedKeyOnlyAndRecordsNothingUnasked) {
  using enum HostKeyVerdict;
  auto store = std::make_shared<KnownHostStore>(std::filesystem::path());
  const SshClientHandler first{"bastion", 22, store};
  EXPECT_EQ(first.check_server_host_key(key_a).value(), unknown);
  EXPECT_EQ(first.check_server_host_key(key_a).value(), unknown);
  EXPECT_EQ(store->lookup("bastion", 22).value(), std::nullopt);
  EXPECT_EQ(store->state("bastion", 22).value().refused, key_a);  // kept for the user to see
  ASSERT_TRUE(store->trust_refused("bastion", 22, fingerprint(key_a)));
  EXPECT_EQ(first.check_server_host_key(key_a).value(), accepted);
  EXPECT_EQ(first.check_server_host_key(key_b).value(), changed);
  // Same data under another algorithm name is another key.
  EXPECT_EQ(first.check_server_host_key(HostKey{"ssh-rsa", key_a.blob}).value(), changed);
  EXPECT_EQ(store->lookup("bastion", 22).value(), key_a);  // a refusal leaves the record
  const SshClientHandler other_port{"bastion", 2222, store};
  EXPECT_EQ(other_port.check_server_host_key(key_a).value(), unknown);
}

TEST(KnownHostStore, ReadsTheFileAgainOnceItChangedOutsideTheStore) {
  TempDir dir("known-hosts");
  const auto file = dir / "hosts";
  KnownHostStore store(file);
  ASSERT_TRUE(store.record("h", 22, key_a));
  ASSERT_EQ(store.lookup("h", 22).value(), key_a);
  // The user empties the file: the record is gone for the next session, without a restart.
  dir.write("hosts", "");
  EXPECT_EQ(store.lookup("h", 22).value(), std::nullopt);
  // Another run of the program records another key: this store reads it.
  ASSERT_TRUE(KnownHostStore(file).record("h", 22, key_b));
  EXPECT_EQ(store.lookup("h", 22).value(), key_b);
  // The file removed: no record.
  std::filesystem::remove(file);
  EXPECT_EQ(store.lookup("h", 22).value(), std::nullopt);
  // Its own writes are not read back as a change, and keep what it holds.
  ASSERT_TRUE(store.record("h", 2222, key_a));
  EXPECT_EQ(store.lookup("h", 2222).value(), key_a);
}

TEST(KnownHostStore, TrustsOnlyTheRefusedKeyTheUserSawAndForgetsARecord) {
  using enum HostKeyVerdict;
  TempDir dir("known-hosts");
  const auto file = dir / "hosts";
  auto store = std::make_shared<KnownHostStore>(file);
  const SshClientHandler handler{"bastion", 22, store};
  ASSERT_TRUE(store->record("bastion", 22, key_a));
  ASSERT_EQ(handler.check_server_host_key(key_a).value(), accepted);
  EXPECT_EQ(store->state("bastion", 22).value().refused, std::nullopt);
  ASSERT_EQ(handler.check_server_host_key(key_b).value(), changed);
  auto seen = store->state("bastion", 22).value();
  EXPECT_EQ(seen.recorded, key_a);
  EXPECT_EQ(seen.refused, key_b);

  // Another key came since the user looked: the fingerprint shown is not the refused key's.
  ASSERT_EQ(handler.check_server_host_key(key_rsa).value(), changed);
  EXPECT_FALSE(store->trust_refused("bastion", 22, fingerprint(key_b)));
  EXPECT_FALSE(store->trust_refused("bastion", 2222, fingerprint(key_rsa)));  // nothing refused there
  EXPECT_EQ(store->lookup("bastion", 22).value(), key_a);

  ASSERT_TRUE(store->trust_refused("bastion", 22, fingerprint(key_rsa)));
  EXPECT_EQ(KnownHostStore(file).lookup("bastion", 22).value(), key_rsa);  // kept across runs
  EXPECT_EQ(store->state("bastion", 22).value().refused, std::nullopt);
  EXPECT_EQ(handler.check_server_host_key(key_rsa).value(), accepted);
  EXPECT_FALSE(store->trust_refused("bastion", 22, fingerprint(key_rsa)));  // trusted once

  // Forgotten, the next session's key is shown and asked about again, as at a first contact.
  ASSERT_EQ(handler.check_server_host_key(key_a).value(), changed);
  ASSERT_TRUE(store->forget("bastion", 22));
  EXPECT_EQ(KnownHostStore(file).lookup("bastion", 22).value(), std::nullopt);
  EXPECT_EQ(store->state("bastion", 22).value().refused, std::nullopt);
  EXPECT_EQ(handler.check_server_host_key(key_b).value(), unknown);
  EXPECT_EQ(store->lookup("bastion", 22).value(), std::nullopt);
  EXPECT_TRUE(store->forget("nowhere", 22));  // nothing to forget is no failure
}

TEST(HostKeyFingerprint, IsTheOneSshKeygenPrints) {
  TempDir dir("fingerprint");
  for (const char* type : {"ed25519", "rsa"}) {
    auto pair = testsupport::make_ssh_key(dir, std::string("host_") + type, type);
    ASSERT_TRUE(pair) << pair.error();
    const auto fields = pair->public_key.substr(0, pair->public_key.find_first_of(" ", pair->public_key.find(' ') + 1));
    const auto space = fields.find(' ');
    auto blob = core::base64_decode(fields.substr(space + 1));
    ASSERT_TRUE(blob);
    const HostKey key{fields.substr(0, space), std::string(core::as_text(*blob))};
    const auto command = "ssh-keygen -l -E sha256 -f " + pair->private_file.string() + ".pub";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    ::pclose(out);
    EXPECT_THAT(std::string(line), ::testing::HasSubstr(" " + fingerprint(key) + " ")) << type;
  }
}

// ---- private keys ---------------------------------------------------------------------------

class PrivateKeys : public ::testing::Test {
 protected:
  testsupport::SshKeyPair make(const std::string& name, const std::string& type, const std::string& passphrase = {},
                               std::vector<std::string> extra = {}) {
    auto made = testsupport::make_ssh_key(dir, name, type, passphrase, std::move(extra));
    if (!made) ADD_FAILURE() << made.error();
    return made.value_or(testsupport::SshKeyPair{});
  }
  // The public key of a decoded private key, in .pub form without the comment.
  static std::string public_text(const SshKey& key) {
    ssh_key pub = nullptr;
    EXPECT_EQ(ssh_pki_export_privkey_to_pubkey(key.get(), &pub), SSH_OK);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_pubkey_base64(pub, &b64), SSH_OK);
    std::string out = std::string(ssh_key_type_to_char(ssh_key_type(pub))) + " " + b64;
    ssh_string_free_char(b64);
    ssh_key_free(pub);
    return out;
  }
  static std::string without_comment(const std::string& pub_line) {
    const auto second = pub_line.find(' ', pub_line.find(' ') + 1);
    return pub_line.substr(0, second);
  }
  TempDir dir{"ssh-keys"};
};

TEST_F(PrivateKeys, DecodesEveryFormatSshKeygenWrites) {
  struct Case {
    std::string type;
    std::string passphrase;
    std::vector<std::string> format;
  };
  const Case cases[] = {
      {"ed25519", "", {}},
      {"ed25519", "correct horse", {}},
      {"ecdsa", "", {}},
      {"rsa", "", {"-b", "2048"}},
      {"rsa", "", {"-b", "2048", "-m", "PEM"}},
      {"rsa", "pem pass", {"-b", "2048", "-m", "PEM"}},
      {"ecdsa", "", {"-m", "PEM"}},
      {"ecdsa", "pem pass", {"-m", "PEM"}},
      {"rsa", "", {"-b", "2048", "-m", "PKCS8"}},
      {"rsa", "pkcs8 pass", {"-b", "2048", "-m", "PKCS8"}},
      {"ecdsa", "", {"-m", "PKCS8"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto pair = make("key" + std::to_string(i++), c.type, c.passphrase, c.format);
    SCOPED_TRACE(pair.private_key.substr(0, 40) + " passphrase '" + c.passphrase + "'");
    std::optional<std::string> pass;
    if (!c.passphrase.empty()) pass = c.passphrase;
    auto decoded = decode_private_key(pair.private_key, pass);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(public_text(*decoded), without_comment(pair.public_key));
    if (!c.passphrase.empty()) {
      auto missing = decode_private_key(pair.private_key, std::nullopt);
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error().display(), "SSH proxy key error: The key is encrypted");
      auto wrong = decode_private_key(pair.private_key, std::string("wrong"));
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error().kind(), ProxyErrorKind::SshKeys);
      EXPECT_THAT(wrong.error().display(), ::testing::Not(::testing::HasSubstr(c.passphrase)));
    }
  }
}

TEST_F(PrivateKeys, RefusesTextsThatAreNoKey) {
  for (const std::string text : {"", "hello", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
                                 "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGnP test"}) {
    auto decoded = decode_private_key(text, std::nullopt);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().kind(), ProxyErrorKind::SshKeys);
  }
}

TEST_F(PrivateKeys, DecodesPuttyFilesOfBothVersionsPlainAndEncrypted) {
  const std::pair<std::string, std::vector<std::string>> types[] = {{"ed25519", {}}, {"ecdsa", {}}, {"rsa", {"-b", "2048"}}};
  for (const auto& [type, extra] : types) {
    const auto pair = make("putty-" + type, type, "", extra);
    for (int version : {2, 3}) {
      for (const std::string passphrase : {"", "putty pass"}) {
        SCOPED_TRACE(type + " v" + std::to_string(version) + " '" + passphrase + "'");
        const std::string ppk = testing::putty_key_from_openssh(pair.private_key, version, passphrase);
        ASSERT_TRUE(is_putty_key(ppk));
        std::optional<std::string> pass;
        if (!passphrase.empty()) pass = passphrase;
        auto decoded = decode_private_key(ppk, pass);
        ASSERT_TRUE(decoded) << decoded.error().display();
        EXPECT_EQ(public_text(*decoded), without_comment(pair.public_key));
        if (passphrase.empty()) continue;
        auto missing = decode_private_key(ppk, std::nullopt);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().display(), "SSH proxy key error: The key is encrypted");
        auto wrong = decode_private_key(ppk, std::string("not it"));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().display(), "SSH proxy key error: The passphrase is wrong or the PuTTY key file is damaged");
      }
    }
  }
}

TEST_F(PrivateKeys, RefusesDamagedPuttyFiles) {
  const auto pair = make("damaged", "ed25519");
  const std::string good = testing::putty_key_from_openssh(pair.private_key, 3, "");
  // One character of the comment changed: the MAC no longer matches.
  std::string changed = good;
  changed.replace(changed.find("Comment: test key"), 17, "Comment: test kez");
  EXPECT_EQ(putty_key_to_openssh(changed, std::nullopt).error(), "The PuTTY key file is damaged (its MAC does not match)");
  // A line count past the end of the file.
  std::string short_file = good.substr(0, good.find("Private-Lines"));
  short_file += "Private-Lines: 99\n";
  EXPECT_EQ(putty_key_to_openssh(short_file, std::nullopt).error(), "The PuTTY key file is malformed: bad line count");
  std::string future = good;
  future.replace(0, 22, "PuTTY-User-Key-File-4:");
  EXPECT_EQ(putty_key_to_openssh(future, std::nullopt).error(), "The PuTTY key file version 4 is not supported");
  // Derivation parameters that would take a gigabyte-scale allocation are refused up front.
  const std::string encrypted = testing::putty_key_from_openssh(pair.private_key, 3, "pw");
  std::string greedy = encrypted;
  greedy.replace(greedy.find("Argon2-Memory: 8192"), 19, "Argon2-Memory: 4194304");
  EXPECT_EQ(putty_key_to_openssh(greedy, std::string("pw")).error(),
            "The PuTTY key file is malformed: Argon2 parameters beyond what is accepted");
}

}  // namespace
}  // namespace tessalune::proxy

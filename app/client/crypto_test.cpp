#include "app/client/crypto.hpp"

#include <openssl/evp.h>

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/client/client.hpp"
#include "app/client/password.hpp"
#include "app/client/test_support.hpp"

namespace tessalune::client {
namespace {

using namespace tessalune::client::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const config::ConnectionConfig config = pg_record();
// The compact text the store seals for `config`.
const std::string config_text = config::connection_config_text(config);

SealingKey key_of(const char* text) { return SealingKey::from_text(text, "a test").value(); }

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

// --- The blob ---------------------------------------------------------------------------------

TEST(Sealing, RoundTripAddsTagAndNonceAndUsesAFreshNonce) {
  const SealingKey key = key_of(test_key);
  auto first = seal_connection_config(key, config);
  auto second = seal_connection_config(key, config);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), config_text.size() + 28);
  EXPECT_NE(std::vector(first->end() - 12, first->end()), std::vector(second->end() - 12, second->end()));
  EXPECT_EQ(open_connection_config(key, *first).value(), config);
  EXPECT_EQ(open_connection_config(key, *second).value(), config);
  // Sealing the text form reads it first and seals the same compact text.
  auto from_text = seal_connection_config(key, "  " + std::string(pg_text) + "\n");
  ASSERT_TRUE(from_text) << from_text.error().display();
  EXPECT_EQ(from_text->size(), config_text.size() + 28);
  EXPECT_EQ(open_connection_config(key, *from_text).value(), config);
}

TEST(Sealing, AnyChangedBitOrAnotherKeyFailsToOpen) {
  const SealingKey key = key_of(test_key);
  const auto blob = seal_connection_config(key, config).value();
  const std::size_t n = config_text.size();
  // One position in the ciphertext, the tag and the nonce each, and every bit of those bytes.
  for (std::size_t at : {std::size_t{0}, n - 1, n, n + 15, n + 16, n + 27}) {
    for (int bit = 0; bit < 8; ++bit) {
      auto changed = blob;
      changed[at] ^= static_cast<std::uint8_t>(1u << bit);
      auto opened = open_connection_config(key, changed);
      ASSERT_FALSE(opened) << "byte " << at << " bit " << bit;
      EXPECT_EQ(opened.error().display(), "Decrypt failed");
    }
  }
  auto other = open_connection_config(key_of(other_key), blob);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "Decrypt failed");
}

TEST(Sealing, ShortBlobsAndUnreadableTextsAreTheirOwnErrors) {
  const SealingKey key = key_of(test_key);
  struct Case {
    std::vector<std::uint8_t> blob;
    std::string error;  // empty: opens
  } cases[] = {
      {std::vector<std::uint8_t>(27, 0), "Invalid encrypted data"},
      {{}, "Invalid encrypted data"},
      {seal_raw(test_key, ""), "JSON: EOF while parsing a value at line 1 column 0"},
      {seal_raw(test_key, config_text + "x"),
       "JSON: trailing characters at line 1 column " + std::to_string(config_text.size() + 1)},
      {seal_raw(test_key, config_text + "\n\n  \t\r\n"), ""},
      {seal_raw(
           test_key,
           R"({"options":{"user":"u","password":"p","database":"d","tls":{"mode":"Required","config":{}}},"type":"PostgreSQL"})"),
       ""},
      // Valid JSON that is no configuration the reader takes: an older, incomplete record and
      // an engine this program does not know.
      {seal_raw(test_key, R"({"type":"PostgreSQL","options":{"password":"s3cret"}})"), "JSON: missing field `user`"},
      {seal_raw(test_key, R"({"type":"Oracle","options":{}})"), "JSON: unknown variant `Oracle`"},
  };
  for (const Case& c : cases) {
    auto opened = open_connection_config(key, c.blob);
    if (!c.error.empty()) {
      ASSERT_FALSE(opened);
      EXPECT_THAT(opened.error().display(), StartsWith(c.error));
    } else {
      EXPECT_TRUE(opened) << opened.error().display();
    }
  }
}

// --- The key setting --------------------------------------------------------------------------

TEST(SealingKeySetting, MustBe32PrintableAsciiCharacters) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {test_key, true},
      {std::string(32, ' '), true},
      {std::string(32, '~'), true},
      {std::string(31, 'a'), false},
      {std::string(33, 'a'), false},
      {"", false},
      {std::string(31, 'a') + "\t", false},
      {std::string(31, 'a') + "\x7F", false},
      {std::string(30, 'a') + "é", false},  // 32 bytes, but not ASCII
  };
  for (const Case& c : cases) {
    auto key = SealingKey::from_text(c.text, "TESSALUNE_SEALING_KEY");
    EXPECT_EQ(key.has_value(), c.valid) << '"' << c.text << '"';
    if (!key) {
      EXPECT_EQ(key.error().display(), "The sealing key in TESSALUNE_SEALING_KEY must be exactly 32 printable ASCII characters");
    }
  }
}

TEST(SealingKeySetting, GeneratedKeysAreValidAndDiffer) {
  auto a = SealingKey::generate();
  auto b = SealingKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(SealingKey::from_text(a->text(), "x"));
  EXPECT_NE(a->text(), b->text());
}

class KeyedStoreTest : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(KeyedStoreTest, AMalformedKeySettingIsAnErrorThatSaysSo) {
  ScopedEnv key(sealing_key_variable, "too short");
  Client client = open_store(folder);
  auto refused = client.insert_connection("c", config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Local data Crypto: The sealing key in TESSALUNE_SEALING_KEY must be exactly 32 printable ASCII characters");
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM connection"), "0");
}

// A store sealed under one key never takes rows under another: the other key is refused for
// listing and saving alike, and the store's own key finds it as it was.
TEST_F(KeyedStoreTest, AnotherKeyIsRefusedSoRowsUnderTwoKeysNeverMix) {
  std::string cid;
  {
    ScopedEnv key(sealing_key_variable, other_key);
    Client client = open_store(folder);
    cid = client.insert_connection("old key", config).value();
  }
  {
    ScopedEnv key(sealing_key_variable, test_key);
    Client client = open_store(folder);
    auto saved = client.insert_connection("new key", config);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().display(), HasSubstr("The sealing key does not fit this store"));
    EXPECT_THAT(saved.error().display(), Not(HasSubstr(other_key)));
    EXPECT_FALSE(client.list_connections());
    EXPECT_FALSE(client.update_connection(cid, "rewritten", config));
    EXPECT_EQ(scalar(client, "SELECT COUNT(*) || ' ' || MIN(name) FROM connection"), "1 old key");
  }
  ScopedEnv key(sealing_key_variable, other_key);
  Client client = open_store(folder);
  auto items = client.list_connections();
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].name, "old key");
}

// Bad rows planted from outside, with the sqlite3 shell, as a damaged or foreign file has them.
TEST_F(KeyedStoreTest, RowsThatDoNotOpenAreListedApartWhileTheOthersKeepTheirOrder) {
  ScopedEnv key(sealing_key_variable, test_key);
  {
    Client client = open_store(folder);
    ASSERT_TRUE(client.insert_connection("first", config));
  }
  const std::string plant = fmt::format(
      "INSERT INTO connection VALUES ('short', 'short', X'{}', 2);"
      "INSERT INTO connection VALUES ('foreign', 'foreign', X'{}', 3);"
      "INSERT INTO connection VALUES ('empty', 'empty', X'{}', 4);"
      "INSERT INTO connection VALUES ('notjson', 'notjson', X'{}', 5);"
      "INSERT INTO connection VALUES ('last', 'last', X'{}', 6);",
      std::string(54, '0'), hex(seal_connection_config(key_of(other_key), config).value()), hex(seal_raw(test_key, "")),
      hex(seal_raw(test_key, "{\"type\":")), hex(seal_connection_config(key_of(test_key), config).value()));
  const std::string command = "sqlite3 '" + folder.store().string() + "' \"" + plant + "\"";
  ASSERT_EQ(std::system("command -v sqlite3 >/dev/null"), 0) << "the sqlite3 shell is missing: run scripts/setup";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  Client client = open_store(folder);
  auto saved = client.saved_connections();
  ASSERT_TRUE(saved) << saved.error().display();
  std::vector<std::string> names;
  for (const auto& item : saved->items) names.push_back(item.name);
  EXPECT_THAT(names, ElementsAre("first", "last"));
  std::vector<std::string> unreadable;
  for (const auto& item : saved->unreadable) unreadable.push_back(item.cid + ": " + item.reason);
  EXPECT_THAT(unreadable, ElementsAre("short: Invalid encrypted data", "foreign: Decrypt failed",
                                      ::testing::StartsWith("empty: JSON: "), ::testing::StartsWith("notjson: JSON: ")));
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM connection"), "6");
}

TEST_F(KeyedStoreTest, ARowOfTheWrongShapeFailsTheWholeList) {
  ScopedEnv key(sealing_key_variable, test_key);
  Client client = open_store(folder);
  ASSERT_TRUE(client.insert_connection("fine", config));
  exec(client, "INSERT INTO connection VALUES ('text', 'text', 'not a blob', 9)");
  auto items = client.list_connections();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error().display(), "Local data Deserialize: invalid type: string \"not a blob\", expected a byte array");
}

// Without a Secret Service and without a key setting nothing could be saved at all: a store with
// nothing sealed yet gets its key in a file of the user's alone, says so once through the notice
// setting (naming the file, never the key), and keeps that key on every later start.
TEST_F(KeyedStoreTest, WithoutASecretServiceAnEmptyStoreMakesItsKeyInAPrivateFile) {
  ScopedEnv key(sealing_key_variable, std::nullopt);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-bus").string());
  const auto key_file = folder.path() / sealing_key_file_name;
  std::string cid;
  {
    Client client = open_store(folder);
    EXPECT_TRUE(client.list_connections().value().empty());  // an empty store needs no key
    EXPECT_FALSE(std::filesystem::exists(key_file));
    auto saved = client.insert_connection("c", config);
    ASSERT_TRUE(saved) << saved.error().display();
    cid = *saved;
    const std::string notice = client.get_storage("", sealing_key_file_notice_key).value();
    EXPECT_EQ(notice, "\"" + key_file.string() + "\"");
  }
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::string text;
  {
    std::ifstream in(key_file);
    std::getline(in, text);
  }
  ASSERT_TRUE(SealingKey::from_text(text, "the file"));
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".new")) << "a temporary key file was left: " << entry.path();

  // The next start opens the row with the file's key and tells nothing again.
  {
    Client client = open_store(folder);
    ASSERT_TRUE(client.delete_storage("", sealing_key_file_notice_key));
    auto items = client.list_connections();
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].cid, cid);
    EXPECT_EQ(client.get_storage("", sealing_key_file_notice_key).value(), "null");
  }
  // Others may not read it: a file that lost its mode is made the user's alone again, and one
  // that is no regular file of this user is refused rather than trusted.
  ::chmod(key_file.c_str(), 0644);
  {
    Client client = open_store(folder);
    ASSERT_TRUE(client.list_connections());
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  std::filesystem::rename(key_file, folder.path() / "elsewhere");
  std::filesystem::create_symlink(folder.path() / "elsewhere", key_file);
  Client client = open_store(folder);
  auto refused = client.list_connections();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, LocalDataError::Kind::Crypto);
  EXPECT_THAT(refused.error().display(), HasSubstr(key_file.string()));
  EXPECT_THAT(refused.error().display(), Not(HasSubstr(text)));
}

// A store that holds sealed rows never gets a new key: without the key that sealed them (in the
// Secret Service that cannot be reached) they would all vanish behind a fresh one.
TEST_F(KeyedStoreTest, AnUnreachableSecretServiceNeverGivesASealedStoreANewKey) {
  ScopedEnv key(sealing_key_variable, std::nullopt);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-bus").string());
  Client client = open_store(folder);
  exec(client, "INSERT INTO connection VALUES ('saved', 'saved', X'00112233445566778899AABBCCDDEEFF00112233445566778899', 1)");
  auto listed = client.list_connections();
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().display(),
              StartsWith("Local data Crypto: The sealing key could not be read because the Secret Service could "
                         "not be reached ("));
  EXPECT_THAT(listed.error().display(), HasSubstr("TESSALUNE_SEALING_KEY"));
  EXPECT_FALSE(client.insert_connection("c", config));
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM connection"), "1");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / sealing_key_file_name));

  auto password = get_password("some-key");
  ASSERT_FALSE(password);
  EXPECT_THAT(password.error().display(), StartsWith("Couldn't access platform secure storage: "));
}

// --- Password limits, tested before the credential store is called ----------------------------

TEST(PasswordLimits, AreTestedInOrderBeforeTheStoreIsCalled) {
  // No service can be reached here: a limit failure proves the store was never called.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessalune-test-bus");
  const std::string key_514(514, 'k');
  const std::string key_300(300, 'k');  // within the key limit, but its label is not
  std::string astral_641;
  for (int i = 0; i < 641; ++i) astral_641 += "\xF0\x9F\x98\x80";  // 1282 UTF-16 units

  EXPECT_EQ(get_password(key_514).error().display(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(delete_password(key_514).error().display(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(set_password(key_514, "").error().display(), "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_EQ(set_password(key_300, std::string(5000, 'p')).error().display(),
            "Attribute 'comment' is longer than platform limit of 256 chars");
  EXPECT_EQ(set_password("k", std::string(1281, 'p')).error().display(),
            "Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(set_password("k", astral_641).error().display(), "Attribute 'password' is longer than platform limit of 2560 chars");
  // At the limit the store is called, and here it cannot be reached.
  EXPECT_THAT(set_password("k", std::string(1280, 'p')).error().display(),
              StartsWith("Couldn't access platform secure storage: "));
}

}  // namespace
}  // namespace tessalune::client

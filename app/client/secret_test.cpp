// The parts of the local store that live in the Secret Service, against a real gnome-keyring:
// passwords of the front end, and the sealing key of saved connections. Each test process
// starts a keyring of its own on a private session bus (nested in the session scripts/test
// provides), in a temporary HOME, so parallel tests never share items.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/client/client.hpp"
#include "app/client/crypto.hpp"
#include "app/client/password.hpp"
#include "app/client/secret_service.hpp"
#include "app/client/test_support.hpp"

extern char** environ;

namespace tessalune::client {
namespace {

using namespace tessalune::client::testing;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const config::ConnectionConfig config = pg_record();

bool have_program(const char* name) { return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0; }

// Runs a shell command line (arguments quoted by the caller) and gives its standard output.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), got);
  ::pclose(pipe);
  return out;
}

class PrivateKeyring : public ::testing::Environment {
 public:
  static inline std::string problem;

  void SetUp() override {
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus == nullptr || *bus == '\0') {
      problem =
          "No D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set): run the credential-store tests inside "
          "dbus-run-session, as scripts/test does";
      return;
    }
    for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      if (!have_program(program)) {
        problem = fmt::format("{} is missing: run scripts/setup (packages dbus, gnome-keyring, libsecret-tools)", program);
        return;
      }
    }
    home_ = std::make_unique<TempFolder>();
    const auto runtime = home_->path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto address_file = home_->path() / "bus-address";

    // The keyring reads its unlock password, here empty, as one line on its standard input.
    // It ends with this test process even when the process dies without its tear-down.
    const std::string script =
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; "
        "printf '\\n' | gnome-keyring-daemon --foreground --unlock --components=secrets & keyring=$!; "
        "while kill -0 \"$1\" 2>/dev/null; do sleep 0.5; done; kill \"$keyring\"";
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("DISPLAY=")) continue;
      env_strings.emplace_back(entry);
    }
    env_strings.push_back("HOME=" + home_->path().string());
    env_strings.push_back("XDG_DATA_HOME=" + (home_->path() / "data").string());
    env_strings.push_back("XDG_CONFIG_HOME=" + (home_->path() / "config").string());
    env_strings.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string address_arg = address_file.string();
    std::vector<std::string> args = {"dbus-run-session", "--", "sh", "-c", script, address_arg, std::to_string(::getpid())};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const int rc = posix_spawnp(&pid_, "dbus-run-session", nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      problem = fmt::format("could not start dbus-run-session: {}", std::strerror(rc));
      pid_ = -1;
      return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string address;
    while (address.empty() && std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(address_file);
      std::getline(in, address);
      if (address.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (address.empty()) {
      problem = "the private session bus did not come up within 20 seconds";
      return;
    }
    // Wait for the keyring to own the service name: a call made earlier would start a second,
    // locked keyring through D-Bus activation.
    const std::string has_owner = fmt::format(
        "DBUS_SESSION_BUS_ADDRESS='{}' dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null",
        address);
    bool owned = false;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
      owned = capture(has_owner).find("boolean true") != std::string::npos;
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!owned) {
      problem = "gnome-keyring-daemon did not take the Secret Service name within 20 seconds";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    address_ = address;

    // The login collection is made while the keyring starts; wait until it takes an item.
    for (;;) {
      auto probe = secret_store(SecretKind::Password, "tessalune-test-probe", "probe", "probe");
      if (probe) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        problem = "the private keyring refused items: " + probe.error().message;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)secret_clear(SecretKind::Password, "tessalune-test-probe");
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    home_.reset();
  }

  // secret-tool on the private bus, with attributes quoted for the shell by the caller.
  static std::string secret_tool(const std::string& arguments, const std::string& input = {}) {
    std::string command = fmt::format("DBUS_SESSION_BUS_ADDRESS='{}' secret-tool {}", address_, arguments);
    if (!input.empty() || arguments.starts_with("store")) command = fmt::format("printf '%s' '{}' | {}", input, command);
    return capture(command + " 2>/dev/null");
  }

 private:
  static inline std::string address_;
  pid_t pid_ = -1;
  std::unique_ptr<TempFolder> home_;
};

const auto* const keyring = ::testing::AddGlobalTestEnvironment(new PrivateKeyring);

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PrivateKeyring::problem.empty()) GTEST_FAIL() << PrivateKeyring::problem;
    ASSERT_TRUE(secret_clear(SecretKind::SealingKey, {}));  // every test starts without a key
  }
  static std::string sealing_item() {
    return PrivateKeyring::secret_tool("lookup application app.tessalune.desktop purpose connection-sealing-key");
  }
};

// --- Passwords ------------------------------------------------------------------------------

TEST_F(KeyringTest, PasswordsRoundTripUnchanged) {
  const std::string astral = "p\xF0\x9F\x98\x80w\xF0\x90\x8D\x88";  // outside the Basic Multilingual Plane
  for (const std::string& password : {std::string("s3cret"), std::string(), astral, std::string(1280, 'p')}) {
    ASSERT_TRUE(set_password("round-trip", password)) << password.size();
    auto got = get_password("round-trip");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, password);
  }
  // The entry is the one any Secret Service client finds under service and user.
  EXPECT_EQ(PrivateKeyring::secret_tool("lookup service Tessalune user round-trip"), std::string(1280, 'p'));
}

TEST_F(KeyringTest, SettingTwiceLeavesOneEntryWithTheSecondPassword) {
  ASSERT_TRUE(set_password("twice", "first"));
  ASSERT_TRUE(set_password("twice", "second"));
  EXPECT_EQ(get_password("twice").value(), "second");
  const std::string listed = PrivateKeyring::secret_tool("search --all service Tessalune user twice");
  std::size_t entries = 0;
  for (std::size_t at = listed.find("[/"); at != std::string::npos; at = listed.find("[/", at + 1)) ++entries;
  EXPECT_EQ(entries, 1u) << listed;
}

TEST_F(KeyringTest, MissingEntriesAreErrorsNeverEmptyAnswers) {
  EXPECT_EQ(get_password("never-set").error().display(), "No matching entry found in secure storage");
  EXPECT_EQ(delete_password("never-set").error().display(), "No matching entry found in secure storage");
  ASSERT_TRUE(set_password("deleted", "x"));
  ASSERT_TRUE(delete_password("deleted"));
  EXPECT_EQ(get_password("deleted").error().display(), "No matching entry found in secure storage");
  EXPECT_EQ(delete_password("deleted").error().display(), "No matching entry found in secure storage");
}

TEST_F(KeyringTest, TooLongAPasswordStoresNothing) {
  ASSERT_TRUE(set_password("long", "kept"));
  EXPECT_EQ(set_password("long", std::string(1281, 'p')).error().display(),
            "Attribute 'password' is longer than platform limit of 2560 chars");
  EXPECT_EQ(get_password("long").value(), "kept");
}

TEST_F(KeyringTest, EntriesOfOtherProgramsAreReadAndReplaced) {
  PrivateKeyring::secret_tool("store --label=foreign service Tessalune user foreign", "from-elsewhere");
  EXPECT_EQ(get_password("foreign").value(), "from-elsewhere");
  ASSERT_TRUE(set_password("foreign", "ours"));
  EXPECT_EQ(PrivateKeyring::secret_tool("lookup service Tessalune user foreign"), "ours");
}

TEST_F(KeyringTest, ASecretThatIsNotUtf8IsReportedSo) {
  ASSERT_TRUE(secret_store(SecretKind::Password, "binary", "binary", std::string_view("\xFF\xFE\x00", 3)));
  EXPECT_EQ(get_password("binary").error().display(), "Password cannot be UTF-8 encoded");
}

// --- The sealing key ------------------------------------------------------------------------

TEST_F(KeyringTest, AKeyIsMadeForAnEmptyStoreAndServesItOnEveryStart) {
  ScopedEnv no_setting(sealing_key_variable, std::nullopt);
  TempFolder folder;
  std::string cid;
  {
    Client client = open_store(folder);
    cid = client.insert_connection("prod", config).value();
  }
  const std::string stored = sealing_item();
  EXPECT_TRUE(SealingKey::from_text(stored, "the keyring")) << "not a valid key: " << stored.size() << " bytes";

  Client client = open_store(folder);
  auto items = client.list_connections();
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].cid, cid);
  EXPECT_EQ(sealing_item(), stored);  // the same key, not a second one

  // A key setting in the environment wins over the keyring's key: this one fits none of the
  // store, so the list is refused rather than shown empty.
  ScopedEnv setting(sealing_key_variable, other_key);
  Client with_setting = open_store(folder);
  auto listed = with_setting.list_connections();
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error().display(), HasSubstr("The sealing key does not fit this store"));
}

TEST_F(KeyringTest, NoPasswordKeyReachesTheSealingKey) {
  ScopedEnv no_setting(sealing_key_variable, std::nullopt);
  TempFolder folder;
  Client client = open_store(folder);
  ASSERT_TRUE(client.insert_connection("c", config));
  const std::string key = sealing_item();
  ASSERT_EQ(key.size(), 32u);

  const std::string password_items = PrivateKeyring::secret_tool("search --all service Tessalune");
  EXPECT_THAT(password_items, Not(HasSubstr(key)));
  EXPECT_THAT(password_items, Not(HasSubstr("SealingKey")));
  for (const char* user : {"", "app.tessalune.desktop", "connection-sealing-key", "Tessalune", "*"}) {
    EXPECT_EQ(get_password(user).error().display(), "No matching entry found in secure storage") << user;
    EXPECT_EQ(delete_password(user).error().display(), "No matching entry found in secure storage") << user;
    ASSERT_TRUE(set_password(user, "overwrite?"));
    ASSERT_TRUE(delete_password(user));
  }
  EXPECT_EQ(sealing_item(), key);
}

// A store that holds saved connections never gets a new key: they would all vanish.
TEST_F(KeyringTest, ALostKeyIsAnErrorAndNoNewKeyIsMade) {
  ScopedEnv no_setting(sealing_key_variable, std::nullopt);
  TempFolder folder;
  {
    Client client = open_store(folder);
    ASSERT_TRUE(client.insert_connection("c", config));
  }
  ASSERT_TRUE(secret_clear(SecretKind::SealingKey, {}).value());

  Client client = open_store(folder);
  auto listed = client.list_connections();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().display(),
            "Local data Crypto: The Secret Service holds no sealing key, but saved connections were sealed with one; "
            "set TESSALUNE_SEALING_KEY to that key");
  EXPECT_FALSE(client.insert_connection("d", config));
  EXPECT_EQ(sealing_item(), "");
  EXPECT_EQ(scalar(client, "SELECT COUNT(*) FROM connection"), "1");
}

// A store whose key was made in a file while no Secret Service ran keeps that key once one runs:
// its rows would not open under the keyring's. A new installation beside it uses the keyring.
TEST_F(KeyringTest, AKeyFileMadeWithoutAKeyringStaysTheKeyOnceOneRuns) {
  ScopedEnv no_setting(sealing_key_variable, std::nullopt);
  TempFolder folder;
  std::string cid;
  // The process keeps its one bus connection, so the keyless start is played by its outcome: a
  // row sealed under a key that the key file holds, mode 0600.
  {
    ScopedEnv file_key(sealing_key_variable, other_key);
    Client client = open_store(folder);
    cid = client.insert_connection("made without a keyring", config).value();
  }
  {
    std::ofstream(folder.path() / sealing_key_file_name) << other_key;
    std::filesystem::permissions(folder.path() / sealing_key_file_name,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  Client client = open_store(folder);
  auto items = client.list_connections();
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].cid, cid);
  ASSERT_TRUE(client.insert_connection("later", config));
  EXPECT_EQ(sealing_item(), "");  // the keyring was neither asked to keep a key nor given the file's

  TempFolder fresh;
  Client other = open_store(fresh);
  ASSERT_TRUE(other.insert_connection("new install", config));
  EXPECT_EQ(sealing_item().size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(fresh.path() / sealing_key_file_name));
}

TEST_F(KeyringTest, AMalformedKeyInTheKeyringIsAnErrorThatSaysSo) {
  ScopedEnv no_setting(sealing_key_variable, std::nullopt);
  ASSERT_TRUE(secret_store(SecretKind::SealingKey, {}, "broken", "short"));
  TempFolder folder;
  Client client = open_store(folder);
  auto refused = client.insert_connection("c", config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Local data Crypto: The sealing key in the Secret Service must be exactly 32 printable ASCII characters");
  EXPECT_EQ(sealing_item(), "short");
}

}  // namespace
}  // namespace tessalune::client

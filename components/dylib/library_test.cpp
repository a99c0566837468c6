// Fetching, checking and loading driver libraries: from a file:// origin (the local build's
// default) and from a scripted HTTP server on loopback, with the built drivers as the payload.
#include "dylib/library.hpp"

#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/hex.hpp"
#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using dylib::DriverError;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return core::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

const std::string& sqlite_bytes() {
  static const std::string bytes = read_file(testsupport::in_build_tree(SQLITE_DRIVER_FILE));
  return bytes;
}

constexpr const char* version = "20260315";

class DriverLoading : public ::testing::Test {
 protected:
  testsupport::TempDir config{"ts-dylib-config"};
  testsupport::TempDir origin{"ts-dylib-origin"};
  std::string digest = sha256_hex(sqlite_bytes());

  fs::path installed() const { return dylib::driver_file(config.path(), "sqlite"); }

  // Puts `bytes` where a file:// origin serves the sqlite driver.
  void publish(std::string_view bytes) const {
    fs::create_directories(origin / "drivers");
    std::ofstream(origin / "drivers" / "sqlite-x86_64-unknown-linux-gnu-20260315.so", std::ios::binary) << bytes;
  }

  dylib::DriverSource source(std::string url = {}) const {
    return {.config_dir = config.path(), .origin = url.empty() ? "file://" + origin.path().string() : url};
  }

  Result<dylib::DriverLibrary, DriverError> load(dylib::DriverSource s, std::string expected = {}) const {
    return core::run_until_complete(
        dylib::load_driver_library("sqlite", version, expected.empty() ? digest : expected, std::move(s)));
  }
};

TEST(DriverErrorText, EachVariantShowsItsFixedText) {
  struct Case {
    DriverError error;
    std::string text;
  };
  const Case cases[] = {
      {DriverError::Loader{"dlopen failed", "libx.so: cannot open"}, "Driver error: dlopen failed"},
      {DriverError::Io{"Permission denied"}, "Load driver error(IO): Permission denied"},
      {DriverError::Status{404, "https://example.test/drivers/a.so"},
       "Download driver failed(404 Not Found): https://example.test/drivers/a.so"},
      {DriverError::Status{599, "u"}, "Download driver failed(599 <unknown status code>): u"},
      {DriverError::Checksum{}, "Database driver: SHA256 checksum does not match the expected value"},
      {DriverError::AppDataNotFound{}, "Load driver error: app data directory not found"},
      {DriverError::Http{http::HttpError::failure(http::ErrorKind::Request, http::SourceKind::Connect, "Connection refused",
                                                  "http://127.0.0.1:1/x")},
       "Download driver failed(HTTP): kind=connect, cause=Connection refused, url=http://127.0.0.1:1/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(DriverPaths, FileAndUrlFollowTheFixedForm) {
  EXPECT_EQ(dylib::driver_file("/home/u/.config/app.tessalune.desktop", "duckdb"),
            fs::path("/home/u/.config/app.tessalune.desktop/drivers/duckdb.so"));
  EXPECT_EQ(dylib::driver_url("https://d.example", "duckdb", "20260323"),
            "https://d.example/drivers/duckdb-x86_64-unknown-linux-gnu-20260323.so");
  // A companion keeps its own name in the folder and is published under the driver's version.
  EXPECT_EQ(dylib::companion_file("/c", "libduckdb.so"), fs::path("/c/drivers/libduckdb.so"));
  EXPECT_EQ(dylib::companion_url("https://d.example", "libduckdb.so", "20260323"),
            "https://d.example/drivers/libduckdb-x86_64-unknown-linux-gnu-20260323.so");
}

TEST(DriverTable, DigestsAreThoseOfTheBuiltFiles) {
  auto sqlite = dylib::known_driver("sqlite");
  ASSERT_TRUE(sqlite);
  EXPECT_EQ(sqlite->version, "20260315");
  EXPECT_EQ(sqlite->digest, sha256_hex(sqlite_bytes()));
  auto duck = dylib::known_driver("duckdb");
  ASSERT_TRUE(duck);
  EXPECT_EQ(duck->version, "20260323");
  EXPECT_EQ(duck->digest, sha256_hex(read_file(testsupport::in_build_tree(DUCKDB_DRIVER_FILE))));
  // The engine the DuckDB driver links to is checked as a file of its own.
  ASSERT_EQ(duck->companions.size(), 1u);
  EXPECT_EQ(duck->companions[0].file, "libduckdb.so");
  EXPECT_EQ(duck->companions[0].digest,
            sha256_hex(read_file(fs::path(testsupport::in_build_tree(DUCKDB_DRIVER_FILE)).parent_path() / "libduckdb.so")));
  EXPECT_TRUE(sqlite->companions.empty());
  EXPECT_TRUE(dylib::known_driver("sqlcipher"));
  EXPECT_FALSE(dylib::known_driver("postgres"));
  // With no setting, the origin is the build's own driver folder, which serves every driver.
  ::unsetenv("TESSALUNE_DRIVER_ORIGIN");
  const auto origin = dylib::driver_origin();
  ASSERT_TRUE(origin.starts_with("file:///")) << origin;
  EXPECT_TRUE(fs::exists(origin.substr(7) + "/drivers/sqlite-x86_64-unknown-linux-gnu-20260315.so"));
  ::setenv("TESSALUNE_DRIVER_ORIGIN", "https://drivers.example/", 1);
  EXPECT_EQ(dylib::driver_origin(), "https://drivers.example");
  ::unsetenv("TESSALUNE_DRIVER_ORIGIN");
}

TEST(DriverDigest, ComparesLowercaseHexExactly) {
  testsupport::TempDir dir("ts-digest");
  const auto file = dir.write("f", "abc");
  const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto check = [&](std::string expected) {
    return core::run_until_complete(dylib::verify_driver_digest(file, std::move(expected)));
  };
  EXPECT_EQ(check(hex), true);
  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(check(upper), false);
  EXPECT_EQ(check(hex.substr(0, 63)), false);
  auto missing = core::run_until_complete(dylib::verify_driver_digest(dir / "absent", hex));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Load driver error(IO): No such file or directory");
}

TEST_F(DriverLoading, FirstUseCreatesTheFolderAndLaterUsesNeedNoOrigin) {
  publish(sqlite_bytes());
  ASSERT_FALSE(fs::exists(config / "drivers"));
  auto library = load(source());
  ASSERT_TRUE(library) << library.error().display();
  EXPECT_TRUE(dylib::lookup_function<void (*)(void*)>(*library, "ts_close").has_value());
  EXPECT_EQ(read_file(installed()), sqlite_bytes());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(config / "drivers"), fs::directory_iterator()), 1);

  fs::remove_all(origin / "drivers");
  auto again = load(source());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_NE(again->native_handle(), nullptr);
}

TEST_F(DriverLoading, TamperedFileIsReplacedAndNeverLoaded) {
  publish(sqlite_bytes());
  fs::create_directories(installed().parent_path());
  std::ofstream(installed(), std::ios::binary) << "an older or altered driver";
  auto library = load(source());
  ASSERT_TRUE(library) << library.error().display();
  EXPECT_EQ(read_file(installed()), sqlite_bytes());
}

TEST_F(DriverLoading, DownloadThatFailsItsCheckLeavesNoFile) {
  std::string altered = sqlite_bytes();
  altered[altered.size() / 2] ^= 0x01;
  publish(altered);
  auto library = load(source());
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().display(), "Database driver: SHA256 checksum does not match the expected value");
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_EQ(std::distance(fs::directory_iterator(config / "drivers"), fs::directory_iterator()), 0);
}

// A driver this process has checked is trusted again only while it is the same file with the
// same size and times: each change here leaves the altered file in place of the checked one, and
// the next load must find it out, fetch the right one again and never load the altered bytes.
TEST_F(DriverLoading, AFileChangedSinceItWasCheckedIsCheckedAgain) {
  publish(sqlite_bytes());
  const auto stamps = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
  };
  const auto set_times = [](const fs::path& path, const struct stat& like) {
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> alter;
  };
  const Case cases[] = {
      {"a byte changed in place, its size and modification time as they were",
       [&](const fs::path& path) {
         const auto was = stamps(path);
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(static_cast<std::streamoff>(sqlite_bytes().size() / 2));
         file.put(static_cast<char>(sqlite_bytes()[sqlite_bytes().size() / 2] ^ 0x01));
         file.close();
         set_times(path, was);
       }},
      {"another file of the same size and times moved over it",
       [&](const fs::path& path) {
         const auto was = stamps(path);
         std::string other = sqlite_bytes();
         other[100] ^= 0x01;
         const auto beside = path.parent_path() / "other.so";
         std::ofstream(beside, std::ios::binary) << other;
         set_times(beside, was);
         fs::rename(beside, path);
       }},
      {"bytes added at its end", [&](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(load(source())) << c.what;  // in place, fetched if need be
    // A file changed only just now is never taken on its stamps: wait until this one is not.
    ASSERT_TRUE(testsupport::eventually([&] {
      const auto st = stamps(installed());
      const auto changed = std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
      return std::chrono::system_clock::now().time_since_epoch() - changed > 2 * dylib::checked_file_settle;
    })) << c.what;
    {
      auto checked = load(source());  // read, found right, and remembered with its stamps
      ASSERT_TRUE(checked) << c.what << ": " << checked.error().display();
    }  // unloaded before its file is written to
    c.alter(installed());
    ASSERT_TRUE(read_file(installed()) != sqlite_bytes()) << c.what;
    auto again = load(source());
    ASSERT_TRUE(again) << c.what << ": " << again.error().display();
    EXPECT_TRUE(read_file(installed()) == sqlite_bytes()) << c.what << ": the altered file was kept";
  }
  // A driver gone since it was checked is fetched again; with nowhere to fetch it from, the load
  // fails as a first one would.
  fs::remove(installed());
  ASSERT_TRUE(load(source()));
  EXPECT_EQ(read_file(installed()), sqlite_bytes());
  fs::remove(installed());
  fs::remove_all(origin / "drivers");
  auto missing = load(source());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Load driver error(IO): No such file or directory");
}

TEST_F(DriverLoading, UnreadableExistingFileIsAnIoErrorWithoutDownload) {
  fs::create_directories(installed());  // a folder where the file should be cannot be read as one
  auto library = load(source("http://127.0.0.1:1"));
  ASSERT_FALSE(library);
  EXPECT_TRUE(library.error().is<DriverError::Io>()) << library.error().display();
}

TEST_F(DriverLoading, FileThatIsNoLibraryIsALoaderError) {
  const std::string junk = "not an ELF file";
  publish(junk);
  auto library = load(source(), sha256_hex(junk));
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().display(), "Driver error: dlopen failed");
}

TEST_F(DriverLoading, MissingFileAtAFileOriginIsAnIoError) {
  auto library = load(source());
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().display(), "Load driver error(IO): No such file or directory");
}

// From a folder origin each file is copied and checked in one read of its bytes: a companion and
// its driver both land in place and load, and the first file that fails stops the load with
// nothing loaded and nothing of it left beside the drivers (the driver after a failed companion
// is never copied at all).
TEST_F(DriverLoading, AFolderOriginPutsEveryFileInPlaceCheckedOrLeavesNoneOfTheFailedOnes) {
  // Any shared object serves as the companion; the SQLCipher driver is one.
  const std::string companion = read_file(fs::path(testsupport::in_build_tree(SQLITE_DRIVER_FILE)).parent_path() /
                                          "sqlcipher-x86_64-unknown-linux-gnu-20260315.so");
  const auto publish_companion = [&](std::string_view bytes) {
    fs::create_directories(origin / "drivers");
    std::ofstream(origin / "drivers" / "libextra-x86_64-unknown-linux-gnu-20260315.so", std::ios::binary) << bytes;
  };
  const auto load_with_companion = [&] {
    return core::run_until_complete(
        dylib::load_driver_library("sqlite", version, digest, {{"libextra.so", sha256_hex(companion)}}, source()));
  };
  const auto folder_entries = [&] {
    if (!fs::exists(config / "drivers")) return std::vector<std::string>{};
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config / "drivers")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // empty: the load succeeds
    std::vector<std::string> left;
  };
  std::string altered = companion;
  altered[altered.size() / 3] ^= 0x01;
  const Case cases[] = {
      {"the companion's bytes differ from its digest",
       [&] { publish_companion(altered), publish(sqlite_bytes()); },
       "Database driver: SHA256 checksum does not match the expected value",
       {}},
      {"the driver at the origin is a folder",
       [&] {
         publish_companion(companion);
         fs::create_directories(origin / "drivers" / "sqlite-x86_64-unknown-linux-gnu-20260315.so");
       },
       "Load driver error(IO): Is a directory",
       {"libextra.so"}},
      {"both are as published", [&] { publish_companion(companion), publish(sqlite_bytes()); }, "", {"libextra.so", "sqlite.so"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(origin / "drivers");
    fs::remove_all(config / "drivers");
    c.arrange();
    auto library = load_with_companion();
    if (c.error.empty()) {
      ASSERT_TRUE(library) << c.what << ": " << library.error().display();
      EXPECT_TRUE(dylib::lookup_function<void (*)(void*)>(*library, "ts_close").has_value()) << c.what;
      EXPECT_TRUE(read_file(installed()) == sqlite_bytes()) << c.what;
      EXPECT_TRUE(read_file(config / "drivers" / "libextra.so") == companion) << c.what;
    } else {
      ASSERT_FALSE(library) << c.what;
      EXPECT_EQ(library.error().display(), c.error) << c.what;
    }
    EXPECT_EQ(folder_entries(), c.left) << c.what;
  }
}

// A driver read and checked ahead of its load (as a window may soon need it) writes, deletes and
// loads nothing; the load that follows writes the bytes checked ahead without the origin, once.
// Each case takes the origin away after the check ahead, so what the load finds shows what the
// check kept.
TEST_F(DriverLoading, ADriverCheckedAheadIsWrittenOnlyByItsLoadFromTheBytesChecked) {
  const auto loaded = [&] { return core::run_until_complete(dylib::load_known_driver("sqlite", source())); };
  const auto folder_entries = [&] {
    std::vector<std::string> names;
    if (!fs::exists(config / "drivers")) return names;
    for (const auto& entry : fs::directory_iterator(config / "drivers")) names.push_back(entry.path().filename().string());
    return names;
  };
  std::string altered = sqlite_bytes();
  altered[altered.size() / 2] ^= 0x01;
  const std::string older = "an older or altered driver";
  struct Case {
    const char* what;
    std::string published;                // at the origin during the check ahead
    std::optional<std::string> in_place;  // in the drivers folder before it
    std::string error;                    // of the load once the origin is gone; empty: it loads
  };
  const Case cases[] = {
      {"nothing in place, the origin as published", sqlite_bytes(), std::nullopt, ""},
      {"an altered driver in place, the origin as published", sqlite_bytes(), older, ""},
      {"nothing in place, the origin's bytes altered", altered, std::nullopt, "Load driver error(IO): No such file or directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(origin / "drivers");
    fs::remove_all(config / "drivers");
    publish(c.published);
    if (c.in_place) {
      fs::create_directories(installed().parent_path());
      std::ofstream(installed(), std::ios::binary) << *c.in_place;
    }
    const auto before = folder_entries();
    dylib::check_known_driver_ahead("sqlite", source());
    EXPECT_EQ(folder_entries(), before) << c.what;
    if (c.in_place) {
      EXPECT_EQ(read_file(installed()), *c.in_place) << c.what;
    }
    fs::remove_all(origin / "drivers");

    auto library = loaded();
    if (!c.error.empty()) {
      ASSERT_FALSE(library) << c.what;
      EXPECT_EQ(library.error().display(), c.error) << c.what;
      EXPECT_EQ(folder_entries(), std::vector<std::string>{}) << c.what;
      continue;
    }
    ASSERT_TRUE(library) << c.what << ": " << library.error().display();
    EXPECT_TRUE(dylib::lookup_function<void (*)(void*)>(*library, "ts_close").has_value()) << c.what;
    EXPECT_TRUE(read_file(installed()) == sqlite_bytes()) << c.what;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"sqlite.so"}) << c.what;
    // The load took the bytes: without the origin, a driver missing again cannot be put back.
    fs::remove_all(config / "drivers");
    auto again = loaded();
    ASSERT_FALSE(again) << c.what;
    EXPECT_EQ(again.error().display(), "Load driver error(IO): No such file or directory") << c.what;
  }
}

// A load taken to run inside the caller's own pool job holds the driver's turn from the moment it
// is taken: another load of the driver waits, and goes on once the taken one has run (the driver
// in place and loaded) or has been let go unrun (nothing written). A driver that comes from a
// server is not taken so: load_known_driver loads it.
TEST_F(DriverLoading, ALoadTakenForTheCallersJobHoldsTheDriversTurnUntilItRunsOrGoes) {
  publish(sqlite_bytes());
  for (const bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "the taken load runs" : "the taken load is let go unrun");
    fs::remove_all(config / "drivers");
    boost::asio::io_context io;
    auto taken = testsupport::run_on(io, dylib::local_known_driver_load("sqlite", source()));
    ASSERT_TRUE(taken) << taken.error().display();
    ASSERT_TRUE(taken->has_value());
    // The next one takes nothing but the turn, with no trip to the pool: all it can do before it
    // has the turn is done once the context has run what is ready.
    auto next = testsupport::start_on(io, dylib::local_known_driver_load("sqlite", source()));
    io.restart();
    io.poll();
    EXPECT_FALSE(testsupport::ready(next));
    EXPECT_FALSE(fs::exists(installed()));
    if (runs) {
      auto library = (**taken).run();  // this thread stands for the caller's job
      ASSERT_TRUE(library) << library.error().display();
      EXPECT_TRUE(dylib::lookup_function<void (*)(void*)>(*library, "ts_close").has_value());
      EXPECT_TRUE(read_file(installed()) == sqlite_bytes());
      EXPECT_FALSE((**taken).run());  // once only
    } else {
      taken->reset();
      EXPECT_FALSE(fs::exists(installed()));
    }
    testsupport::drive(io, next);
    auto second = *next.get();
    ASSERT_TRUE(second) << second.error().display();
    ASSERT_TRUE(second->has_value());
    auto loaded = (**second).run();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_TRUE(dylib::lookup_function<void (*)(void*)>(*loaded, "ts_close").has_value());
    EXPECT_TRUE(read_file(installed()) == sqlite_bytes());
  }
  auto from_server = core::run_until_complete(dylib::local_known_driver_load("sqlite", source("http://127.0.0.1:9")));
  ASSERT_TRUE(from_server) << from_server.error().display();
  EXPECT_FALSE(from_server->has_value());
  auto unknown = core::run_until_complete(dylib::local_known_driver_load("no-such-driver", source()));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Load driver error(IO): no such driver");
}

TEST_F(DriverLoading, MissingConfigurationFolderIsReported) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto library = core::run_until_complete(dylib::load_driver_library("sqlite", version, digest, {}));
  ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().display(), "Load driver error: app data directory not found");
}

TEST_F(DriverLoading, ExportLookupFailuresNameTheLoader) {
  publish(sqlite_bytes());
  auto library = load(source());
  ASSERT_TRUE(library);
  auto missing = dylib::lookup_export(*library, "ts_clone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Driver error: dlsym failed");
  auto bad_name = dylib::lookup_export(*library, std::string_view("ts_\0close", 9));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().display(), "Driver error: could not create a C string from bytes");
  // Every copy is a reference; the module stays until the last one goes.
  dylib::DriverLibrary copy = *library;
  EXPECT_EQ(library->use_count(), 2);
  dylib::driver_library_release(*library);
  EXPECT_TRUE(dylib::lookup_export(copy, "ts_close").has_value());
}

TEST_F(DriverLoading, HttpOriginServesTheDriverOnce) {
  httptest::ScriptedServer server;
  server.set_handler([](const httptest::ReceivedRequest&) { return httptest::Reply::text(200, sqlite_bytes()); });
  // Two windows open SQLite files at once: one download, two libraries.
  auto both = core::run_until_complete([](dylib::DriverSource s, std::string d) -> Task<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [a, b] =
        co_await (dylib::load_driver_library("sqlite", version, d, s) && dylib::load_driver_library("sqlite", version, d, s));
    co_return a.has_value() && b.has_value() && a->native_handle() != nullptr;
  }(source(server.url("")), digest));
  EXPECT_TRUE(both);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/drivers/sqlite-x86_64-unknown-linux-gnu-20260315.so");
  EXPECT_EQ(read_file(installed()), sqlite_bytes());
}

TEST_F(DriverLoading, HttpFailuresLeaveNothingBehind) {
  httptest::ScriptedServer server;
  const std::string base = server.url("");
  const std::string file_url = base + "/drivers/sqlite-x86_64-unknown-linux-gnu-20260315.so";
  struct Case {
    const char* what;
    httptest::Reply reply;
    std::string text;  // exact display, or a prefix ending in "..."
  };
  httptest::Reply cut = httptest::Reply::text(200, sqlite_bytes());
  cut.close_mid_body = true;
  httptest::Reply stall = httptest::Reply::text(200, "x");
  stall.delay_before_head = std::chrono::seconds(20);
  const Case cases[] = {
      {"404", httptest::Reply::text(404, "no such driver"), "Download driver failed(404 Not Found): " + file_url},
      {"wrong bytes", httptest::Reply::text(200, "not the driver"),
       "Database driver: SHA256 checksum does not match the expected value"},
      {"short body", cut, "Download driver failed(HTTP): kind=body..."},
      {"stall", stall, "Download driver failed(HTTP): kind=timeout..."},
  };
  for (const auto& c : cases) {
    server.enqueue(c.reply);
    auto s = source(base);
    s.download_limit = std::chrono::milliseconds(1500);
    auto library = load(s);
    ASSERT_FALSE(library) << c.what;
    const auto text = library.error().display();
    if (c.text.ends_with("..."))
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 3))) << c.what << ": " << text;
    else
      EXPECT_EQ(text, c.text) << c.what;
    EXPECT_FALSE(fs::exists(installed())) << c.what;
    if (fs::exists(config / "drivers")) {
      EXPECT_EQ(std::distance(fs::directory_iterator(config / "drivers"), fs::directory_iterator()), 0) << c.what;
    }
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace

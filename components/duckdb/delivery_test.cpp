// The DuckDB driver as a user's machine receives it: the driver and the engine library it
// links to, both downloaded into the configuration folder and checked, with nothing of the
// build tree to fall back on.
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "duckdb/connection.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
namespace fs = std::filesystem;

constexpr const char* driver_download = "duckdb-x86_64-unknown-linux-gnu-20260323.so";
constexpr const char* engine_download = "libduckdb-x86_64-unknown-linux-gnu-20260323.so";
constexpr const char* checksum_text = "Database driver: SHA256 checksum does not match the expected value";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The build's own driver folder, which publishes every driver under its download name.
fs::path built_drivers() {
  ::unsetenv("TESSALUNE_DRIVER_ORIGIN");
  return fs::path(dylib::driver_origin().substr(std::string_view("file://").size())) / "drivers";
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The files of the process's mappings whose name holds `needle`.
std::set<std::string> mapped_files(std::string_view needle) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(needle) != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

class DuckDbDelivery : public ::testing::Test {
 protected:
  testsupport::TempDir origin{"ts-duckdb-origin"};
  testsupport::TempDir config{"ts-duckdb-user-config"};
  testsupport::TempDir data{"ts-duckdb-user-data"};

  // An origin that serves the driver and `engine` as the engine library, and nothing else.
  void publish(const std::string& engine) const {
    fs::create_directories(origin / "drivers");
    fs::copy_file(built_drivers() / driver_download, origin / "drivers" / driver_download);
    std::ofstream(origin / "drivers" / engine_download, std::ios::binary) << engine;
  }

  Result<duckdb::DuckDbConnection, duckdb::DuckDbError> open(std::optional<std::string> initial = std::nullopt) {
    dylib::DriverSource source;
    source.config_dir = config.path();
    source.origin = "file://" + origin.path().string();
    auto task = [](std::string path, std::optional<std::string> init,
                   dylib::DriverSource src) -> Task<std::optional<Result<duckdb::DuckDbConnection, duckdb::DuckDbError>>> {
      co_return co_await duckdb::duckdb_open(std::move(path), false, std::move(init), std::move(src));
    };
    return *core::run_until_complete(task((data / "u.duckdb").string(), std::move(initial), std::move(source)));
  }
};

// The driver once found its engine through a run path into the build tree, so a downloaded
// driver did not load anywhere else. Run in a fresh process: an engine that an earlier test
// mapped from another folder would otherwise be reused.
TEST_F(DuckDbDelivery, DownloadedFilesAloneOpenADatabase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The child leaves through exit(), which skips the fixture's own clean-up of its folders.
        const auto leave = [this](int code) {
          for (const auto* dir : {&origin, &config, &data}) fs::remove_all(dir->path());
          std::exit(code);
        };
        publish(read_file(built_drivers() / "libduckdb.so"));
        auto c = open("CREATE TABLE t AS SELECT 42::BIGINT AS v");
        if (!c) {
          std::fprintf(stderr, "open failed: %s\n", c.error().display().c_str());
          leave(1);
        }
        auto r = duckdb::duckdb_driver_query(*c, "SELECT v FROM t");
        if (!r || r->rows.size() != 1 || r->rows[0][0] != results::CellValue(std::int64_t{42})) {
          std::fprintf(stderr, "query failed\n");
          leave(2);
        }
        if (names_in(config / "drivers") != std::set<std::string>{"duckdb.so", "libduckdb.so"}) {
          std::fprintf(stderr, "unexpected files in the drivers folder\n");
          leave(3);
        }
        // The engine in use is the checked file in the configuration folder.
        const auto engines = mapped_files("libduckdb");
        const auto expected = (config / "drivers" / "libduckdb.so").string();
        if (engines != std::set<std::string>{expected}) {
          for (const auto& e : engines) std::fprintf(stderr, "engine mapped from %s\n", e.c_str());
          leave(4);
        }
        leave(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DuckDbDelivery, TamperedEngineIsRefusedAndDeleted) {
  const std::string engine = read_file(built_drivers() / "libduckdb.so");
  std::string tampered = engine;
  tampered[tampered.size() / 2] ^= 0x01;

  // Served altered: refused before the driver is fetched, and nothing stays behind.
  publish(tampered);
  auto refused = open();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), checksum_text);
  EXPECT_EQ(names_in(config / "drivers"), std::set<std::string>{});

  // Altered after it was installed: deleted at the next open, never loaded. With the origin
  // gone the open fails; once the origin is back, the good file returns.
  fs::remove_all(origin / "drivers");
  publish(engine);
  ASSERT_TRUE(open()) << "first open";
  // Replaced on disk, as another program would leave it; writing into the file in place
  // would also alter the pages this process already has mapped.
  std::ofstream(config / "altered.so", std::ios::binary) << tampered;
  fs::rename(config / "altered.so", config / "drivers" / "libduckdb.so");
  fs::remove(origin / "drivers" / engine_download);
  auto missing = open();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Load driver error(IO): No such file or directory");
  EXPECT_EQ(names_in(config / "drivers"), std::set<std::string>{"duckdb.so"});
  std::ofstream(origin / "drivers" / engine_download, std::ios::binary) << engine;
  auto reopened = open();
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_TRUE(read_file(config / "drivers" / "libduckdb.so") == engine);
}

}  // namespace

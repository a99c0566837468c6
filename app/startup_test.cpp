#include <gtest/gtest.h>

#include "app/startup.hpp"

#include "app/database_commands.hpp"
#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "dylib/library.hpp"
#include "platform/registry_app.hpp"
#include "sqlite/connection.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::app {
namespace {

TEST(FileArguments, OnlyNonOptionArgumentsBecomeAbsolutePaths) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{"prog"}, {}},
      {{"prog", "-", "--flag", "-x"}, {}},
      {{"prog", "/abs/a.db"}, {"/abs/a.db"}},
      {{"prog", "rel/b.duckdb", "-v", "c.sqlite"}, {"/work dir/rel/b.duckdb", "/work dir/c.sqlite"}},
      {{"prog", ""}, {"/work dir/"}},  // an empty argument is a relative path, not an option
      {{"prog", "x.db", "x.db"}, {"/work dir/x.db", "/work dir/x.db"}},
      {{"prog", "Sales.DUCKDB"}, {"/work dir/Sales.DUCKDB"}},
  };
  for (auto& c : cases) EXPECT_EQ(collect_file_paths(c.args, "/work dir"), c.paths);
}

TEST(FileArguments, RelativePathsUseTheCurrentFolderWithoutAGivenOne) {
  auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(collect_file_paths({"prog", "a.db"}, std::nullopt),
            std::vector<std::string>{(std::filesystem::path(cwd) / "a.db").string()});
}

// The scripted SQLite driver's call counts (sqlite/driver/mock_driver.c).
struct MockCounts {
  int connects, closes, queries, free_queries, free_errors, transactions;
  std::uint64_t last_statement_count;
  int close_delay_ms;
};

// A window's close returns only once its connection has left the registry and its client is
// closed, even when closing the client takes a while.
TEST(WindowClose, WaitsUntilTheWindowsClientIsClosed) {
  auto library = dylib::load_module(MOCK_SQLITE_DRIVER_FILE);
  ASSERT_TRUE(library) << library.error().display();
  auto counts_fn = dylib::lookup_function<MockCounts* (*)()>(*library, "ts_mock_counts");
  ASSERT_TRUE(counts_fn);
  MockCounts* counts = (*counts_fn)();
  *counts = {};

  testsupport::TempDir dir{"ts-window-close"};
  platform::RegistryApp app(platform::RegistryAppOptions{dir.path(), {}, {}, {}});
  manage_connection_store(app.states());
  auto store = app.states().get<database::ConnectionStore>();
  ASSERT_TRUE(store);
  {
    auto opened = sqlite::sqlite_connect(*library, "db", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(opened);
    auto open = [connection = std::move(*opened)]() -> Task<Result<database::DatabaseConnection, database::DatabaseError>> {
      co_return database::DatabaseConnection(connection);
    };
    auto connected = core::run_until_complete(store->connect("w1", std::move(open)));
    ASSERT_TRUE(connected);
  }
  EXPECT_EQ(counts->closes, 0) << "the registry keeps the window's client open";

  counts->close_delay_ms = 300;
  close_window_connection(app, "w1");
  EXPECT_EQ(counts->closes, 1) << "the close returned before the client was closed";
  counts->close_delay_ms = 0;
  auto gone = core::run_until_complete(store->get_window_connection("w1"));
  EXPECT_FALSE(gone);
}

}  // namespace
}  // namespace tessalune::app

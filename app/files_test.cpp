/*
 * Checks how a file path finds its saved connection, or becomes a new one. Two table-driven tests
 * exercise the mapping between paths and configurations on its own, without an app or a store. The
 * last test runs whole starts through open_files_from_args on a windowless registry app, and looks
 * at the saved connections, the app's windows and the emitted events. Its starts share one store
 * and one event list, so each expectation builds on the calls before it.
 */
#include <gtest/gtest.h>

#include "app/files.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "app/test_support.hpp"
#include "platform/registry_app.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::files {
namespace {

TEST(FileConnections, OnlyFileKindsPointAtAPath) {
  struct Case {
    std::string_view config;
    std::optional<std::string> path;
  };
  // The remote LibSQL case has the same text, "/d.db", as the local one: the kind of database
  // decides, not what the string looks like. Redis has no file at all and falls through to
  // nullopt.
  const Case cases[] = {
      {R"({"type":"SQLite","options":{"path":"/a.db","readonly":false,"initial":null}})", "/a.db"},
      {R"({"type":"SQLCipher","options":{"path":"/b.db","readonly":false,"key":"k"}})", "/b.db"},
      {R"({"type":"DuckDB","options":{"path":"/c.duckdb"}})", "/c.duckdb"},
      {R"({"type":"LibSQL","options":{"database":{"type":"file","options":{"path":"/d.db"}}}})", "/d.db"},
      {R"({"type":"LibSQL","options":{"database":{"type":"remote","options":{"url":"/d.db","token":"t"}}}})", std::nullopt},
      {R"({"type":"Redis","options":{"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{}}}})", std::nullopt},
  };
  for (auto& c : cases) {
    auto config = config::read_connection_config_from_text(c.config);
    ASSERT_TRUE(config) << c.config << ": " << config.error().display();
    EXPECT_EQ(connection_file_path(*config), c.path) << c.config;
  }
}

TEST(FileConnections, NewConnectionKindAndNameFollowThePath) {
  struct Case {
    std::string path;
    std::string name;
    std::string config;
  };
  // The suffix test is case-sensitive, so "Sales.DUCKDB" becomes SQLite. Trailing slashes are cut
  // for the name only: "/data/dir/" is named "dir" but keeps its path. Where no usable last
  // component remains, as with ".." or "/", the whole path serves as the name.
  const Case cases[] = {
      {"/data/sales.duckdb", "sales.duckdb",
       R"({"type":"DuckDB","options":{"path":"/data/sales.duckdb","readonly":false,"initial":null}})"},
      {"/data/x.ddb", "x.ddb", R"({"type":"DuckDB","options":{"path":"/data/x.ddb","readonly":false,"initial":null}})"},
      {"/data/Sales.DUCKDB", "Sales.DUCKDB",
       R"({"type":"SQLite","options":{"path":"/data/Sales.DUCKDB","readonly":false,"initial":null}})"},
      {"/data/a \"b\".sqlite", "a \"b\".sqlite",
       R"({"type":"SQLite","options":{"path":"/data/a \"b\".sqlite","readonly":false,"initial":null}})"},
      {"/data/..", "/data/..", R"({"type":"SQLite","options":{"path":"/data/..","readonly":false,"initial":null}})"},
      {"/data/dir/", "dir", R"({"type":"SQLite","options":{"path":"/data/dir/","readonly":false,"initial":null}})"},
      {"/", "/", R"({"type":"SQLite","options":{"path":"/","readonly":false,"initial":null}})"},
  };
  for (auto& c : cases) {
    auto made = new_file_connection(c.path);
    EXPECT_EQ(made.name, c.name) << c.path;
    EXPECT_EQ(config::connection_config_text(made.config), c.config) << c.path;
    EXPECT_EQ(connection_file_path(made.config), c.path) << "a saved file connection matches its own path";
  }
}

// The same file opened twice made a second saved connection when it was named twice in one
// start, or under another spelling of its path (a link, ".."): it opens the saved one.
TEST(FileConnections, TheSameFileUnderAnyOfItsNamesOpensOneSavedConnection) {
  ::setenv("TESSALUNE_SEALING_KEY", "0123456789abcdef0123456789abcdef", 1);
  tessalune::testing::TempDir dir;
  const auto config = dir.path / "config";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(dir.path / "sub");
  tessalune::testing::write_file(dir.path / "a.db", "");
  std::filesystem::create_symlink(dir.path / "a.db", dir.path / "link.db");
  // The refresh event is emitted from a task on the async executor while the test polls, so both
  // sides take this lock. Lock and list are declared before the app because the callback holds
  // references to them.
  std::mutex heard_lock;
  std::vector<std::string> heard;  // the events: target label, name, payload
  auto on_event = [&](std::string_view label, std::string_view event, std::string_view payload) {
    std::lock_guard hold(heard_lock);
    heard.push_back(std::string(label) + "|" + std::string(event) + "|" + std::string(payload));
  };
  auto app = std::make_shared<platform::RegistryApp>(platform::RegistryAppOptions{config, {}, on_event, {}});
  // Returns a copy, so a comparison never reads the list while an event is being added.
  const auto heard_now = [&] {
    std::lock_guard hold(heard_lock);
    return heard;
  };
  app::manage_initial_states(app->states());
  ASSERT_TRUE(app::setup(*app));
  auto store = app->states().get<client::Client>();
  ASSERT_TRUE(store);

  // The first "a.db" matches nothing and is saved, then joins the list the later names are
  // compared with. The count of paths is taken before matching, so it is 4 although one connection
  // results.
  const auto opened = open_files_from_args(app, dir.path.string(), {"prog", "a.db", "a.db", "link.db", "sub/../a.db"});
  EXPECT_EQ(opened.paths, 4u);
  // The lists hear of the one connection saved, once, after its window was built.
  EXPECT_TRUE(testsupport::eventually([&] { return !heard_now().empty(); }));
  // The text before the first bar is empty because the refresh is emitted with no target label.
  // One flag per call records that something was saved, hence a single event.
  EXPECT_EQ(heard_now(), (std::vector<std::string>{"|refresh-connections|null"}));
  EXPECT_EQ(app->windows().size(), 1u);
  auto saved = store->list_connections();
  ASSERT_TRUE(saved) << saved.error().display();
  ASSERT_EQ(saved->size(), 1u);
  // The stored path is the spelling that came first; later matches do not rewrite it.
  EXPECT_EQ(connection_file_path(saved->front().config), (dir.path / "a.db").string());

  // A later start, by another of its names: still the one connection.
  (void)open_files_from_args(app, (dir.path / "sub").string(), {"prog", "../link.db"});
  EXPECT_EQ(store->list_connections().value().size(), 1u);
  // Another file is another connection, and the lists hear of it; of the known one, never.
  tessalune::testing::write_file(dir.path / "b.db", "");
  (void)open_files_from_args(app, dir.path.string(), {"prog", "b.db"});
  EXPECT_EQ(store->list_connections().value().size(), 2u);
  // The refresh waits on a 500 ms timer started after the windows opened, so the call returns
  // before the event arrives.
  EXPECT_TRUE(testsupport::eventually([&] { return heard_now().size() >= 2; }));
  EXPECT_EQ(heard_now(), (std::vector<std::string>{"|refresh-connections|null", "|refresh-connections|null"}));
}

}  // namespace
}  // namespace tessalune::files

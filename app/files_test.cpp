#include <gtest/gtest.h>

#include "app/files.hpp"

namespace tessalune::files {
namespace {

TEST(FileConnections, OnlyFileKindsPointAtAPath) {
  struct Case {
    std::string_view config;
    std::optional<std::string> path;
  };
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

}  // namespace
}  // namespace tessalune::files

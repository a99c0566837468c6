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
      {R"({"type":"SQLCipher","options":{"path":"/b.db","key":"k"}})", "/b.db"},
      {R"({"type":"DuckDB","options":{"path":"/c.duckdb"}})", "/c.duckdb"},
      {R"({"type":"LibSQL","options":{"database":{"type":"file","options":{"path":"/d.db"}}}})", "/d.db"},
      {R"({"type":"LibSQL","options":{"database":{"type":"remote","options":{"url":"/d.db"}}}})", std::nullopt},
      {R"({"type":"PostgreSQL","options":{"path":"/e.db"}})", std::nullopt},
      {R"({"type":"SQLite","options":{"path":5}})", std::nullopt},
      {R"(not json)", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(connection_file_path(c.config), c.path) << c.config;
}

TEST(FileConnections, NewConnectionKindAndNameFollowThePath) {
  struct Case {
    std::string path;
    std::string name;
    std::string kind;
  };
  const Case cases[] = {
      {"/data/sales.duckdb", "sales.duckdb", "DuckDB"},
      {"/data/x.ddb", "x.ddb", "DuckDB"},
      {"/data/Sales.DUCKDB", "Sales.DUCKDB", "SQLite"},
      {"/data/app.sqlite", "app.sqlite", "SQLite"},
      {"/data/..", "/data/..", "SQLite"},
      {"/data/dir/", "dir", "SQLite"},
      {"/", "/", "SQLite"},
  };
  for (auto& c : cases) {
    auto made = new_file_connection(c.path);
    EXPECT_EQ(made.name, c.name) << c.path;
    EXPECT_NE(made.config_json.find("\"type\":\"" + c.kind + "\""), std::string::npos) << made.config_json;
    EXPECT_EQ(connection_file_path(made.config_json), c.path) << "a saved file connection matches its own path";
    EXPECT_NE(made.config_json.find("\"readonly\":false,\"initial\":null"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessalune::files

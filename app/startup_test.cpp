#include <gtest/gtest.h>

#include "app/startup.hpp"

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

}  // namespace
}  // namespace tessalune::app

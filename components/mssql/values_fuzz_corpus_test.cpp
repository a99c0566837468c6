// Replays the value renderers' fuzz corpus through the fuzz entry: every saved input (the seeds
// and each finding of the fuzzer) renders cleanly, so a saved crash that comes back shows here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mssql/fuzz/values_entry.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::mssql {
namespace {

TEST(MsSqlValues, TheFuzzCorpusReplaysCleanly) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(MSSQL_VALUES_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::values_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
}

}  // namespace
}  // namespace tessalune::mssql

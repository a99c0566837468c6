// Replays the reply fuzz corpus: every saved input (the seeds and each finding of the fuzzer)
// decodes or fails with one of the codec's own texts, and the entry point runs over each, so a
// saved crash that comes back shows here under the sanitizer build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "databricks/records.hpp"
#include "databricks/transport.hpp"
#include "testsupport/build_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::databricks {
namespace {

TEST(FuzzCorpus, EverySavedReplyDecodesOrFailsWithACodecText) {
  const std::set<std::string> texts{
      "end of file", "bad data", "invalid thrift version", "protocol error", "maximum skip depth reached", "negative size"};
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(DATABRICKS_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (bytes.empty()) continue;
    auto decoded = decode_reply<FetchResultsResp>("FetchResults", std::string_view(bytes).substr(1), &read_fetch_results);
    if (decoded) continue;
    const auto display = decoded.error().display();
    const std::string prefix = "Thrift protocol error: ";
    ASSERT_TRUE(display.starts_with(prefix)) << entry.path() << ": " << display;
    std::string text = display.substr(prefix.size());
    if (text.starts_with("read message begin: ")) text = text.substr(20);
    if (text.starts_with("server exception for ") || text.starts_with("no success field")) continue;
    EXPECT_TRUE(texts.contains(text)) << entry.path() << ": " << display;
    ++seen;
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace tessalune::databricks

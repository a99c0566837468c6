// Replays the reply-decoder fuzz corpus through the entry point, so a saved finding that comes
// back shows here (under the sanitizer build too).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(QuenbaseFrameFuzzCorpus, EveryInputDecodesOrFailsCleanly) {
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QUENBASE_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0u) << "the corpus at " << QUENBASE_FUZZ_CORPUS << " is empty";
}

}  // namespace

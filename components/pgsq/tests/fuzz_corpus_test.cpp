// Runs the message fuzz entry point over its corpus, so every saved input stays harmless.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(PgMessageFuzzCorpus, EveryInputFramesAndDecodesSafely) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PGSQ_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0) << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0u) << "no corpus in " << PGSQ_FUZZ_CORPUS;
}

}  // namespace

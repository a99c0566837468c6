// Replays the reply fuzz corpus: the seeds a server sends read to their documents, and every
// other saved input (each finding of the fuzzer) reads or fails cleanly through the entry point.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "databend/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessalune::databend {
namespace {

TEST(DatabendReplyCorpus, EverySavedInputReadsOrFailsCleanly) {
  std::size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(DATABEND_FUZZ_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
    if (entry.path().filename().string().starts_with("seed_")) {
      auto read = read_query_response(bytes);
      EXPECT_TRUE(read) << entry.path() << ": " << read.error().display();
    }
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
}  // namespace tessalune::databend

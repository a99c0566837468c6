// Replays the XML reply fuzz corpus through the fuzz entry: every saved input (the seeds and
// each finding of the fuzzer) reads or fails cleanly, so a saved crash that comes back shows
// here; the seeds read as the listings and errors they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "s3/fuzz/xml_entry.hpp"
#include "s3/xml.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::s3 {
namespace {

std::string read_seed(const std::string& name) {
  std::ifstream in(std::filesystem::path(testsupport::in_build_tree(S3_XML_FUZZ_CORPUS)) / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(S3XmlReplies, TheFuzzCorpusReplaysCleanly) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(S3_XML_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::xml_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u) << "the corpus folder is empty";

  auto objects = parse_list_objects(read_seed("list-objects"));
  ASSERT_TRUE(objects) << objects.error();
  ASSERT_EQ(objects->keys.size(), 2u);
  EXPECT_EQ(objects->keys[0], "r/report.csv");
  EXPECT_EQ(objects->next_continuation_token, "t2");
  auto error = parse_error_reply(read_seed("error"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "NoSuchKey");
}

}  // namespace
}  // namespace tessalune::s3

// The D1 reply readers and cell conversion, and the fuzz corpus replayed through the fuzz
// entry point.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cloudflare-d1/fuzz/reply_entry.hpp"
#include "cloudflare-d1/reply.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::cloudflare_d1 {
namespace {

TEST(D1Reply, ReadsQueryResultsInObjectAndArrayForm) {
  for (const char* text : {R"([{"results": {"columns": ["id"], "rows": [[1], [2]]}, "meta": {"changes": 0, "duration": 0.25}}])",
                           R"([[[["id"], [[1], [2]]], [0, 0.25]]])"}) {
    auto read = read_d1_query_results(text);
    ASSERT_TRUE(read) << text << ": " << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().results.columns, (std::vector<std::string>{"id"}));
    EXPECT_EQ(read->front().results.rows.size(), 2u);
    EXPECT_FLOAT_EQ(read->front().meta.duration, 0.25f);
  }
  auto extra = read_d1_query_results(
      R"([{"results": {"columns": [], "rows": [[null, true, 1.5, "x", [1], {"a": 1}]]}, "meta": {"changes": 1, "duration": 3, "rows_read": 9}}])");
  ASSERT_TRUE(extra) << extra.error().display();
  EXPECT_EQ(extra->front().results.rows.front().size(), 6u);
  EXPECT_FLOAT_EQ(extra->front().meta.duration, 3.0f);
  auto huge = read_d1_query_results(R"([{"results": {"columns": [], "rows": []}, "meta": {"changes": 0, "duration": 1e40}}])");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(huge->front().meta.duration));
}

TEST(D1Reply, RefusesMalformedDocumentsWithTheReaderText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"results": {"columns": [], "rows": []}}])", "missing field `meta`"},
      {R"([{}])", "missing field `results`"},
      {R"([{"results": {"columns": [], "rows": []}, "results": {"columns": [], "rows": []}}])", "duplicate field `results`"},
      {R"([{"results": {"columns": [], "rows": []}, "meta": {"changes": -1, "duration": 0}}])", "u64"},
      {R"([{"results": {"columns": [], "rows": []}, "meta": {"changes": 1.0, "duration": 0}}])", "u64"},
      {R"([{"results": {"columns": [], "rows": []}, "meta": {"duration": 0}}])", "missing field `changes`"},
      {R"([[[["id"], []]]])", "invalid length 1, expected struct QueryResult with 2 elements"},
      {R"([{"results": null, "meta": {"changes": 0, "duration": 0}}])", "struct Results"},
  };
  for (const auto& c : cases) {
    auto read = read_d1_query_results(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().display().find(c.error), std::string::npos) << c.text << ": " << read.error().display();
  }
  auto big = read_d1_messages(R"([{"code": 2147483648, "message": "x"}])");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().display().find("i32"), std::string::npos);
  auto low = read_d1_messages(R"([{"code": -2147483648, "message": "x"}])");
  ASSERT_TRUE(low);
  EXPECT_EQ(low->front().code, INT32_MIN);
  EXPECT_TRUE(read_d1_query_results("[]")->empty());
}

TEST(D1Reply, ConvertsCellsByTheirJsonKind) {
  auto cell = [](const char* text) { return d1_json_to_value(*json::parse_value(text)); };
  EXPECT_EQ(*cell("[]"), CellValue(CellBlob{}));
  EXPECT_EQ(*cell("[1, 2]"), CellValue(CellBlob{{1, 2}}));
  EXPECT_EQ(*cell("18446744073709551615"), CellValue(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(*cell("-1"), CellValue(std::int64_t{-1}));
  EXPECT_EQ(*cell("1.5"), CellValue(1.5));
  EXPECT_EQ(*cell("null"), CellValue(CellNull{}));
  EXPECT_EQ(*cell(R"("t")"), CellValue(std::string("t")));
  EXPECT_EQ(cell("[1, 256]").error().display(), "Response: Invalid blob value.");
  EXPECT_EQ(cell("[1.0]").error().display(), "Response: Invalid blob value.");
  EXPECT_EQ(cell(R"({"a": 1})").error().display(), "Response: Unsupported 'object' value.");
}

TEST(D1Reply, ReplaysTheFuzzCorpus) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(D1_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::reply_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++files;
  }
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
}

}  // namespace
}  // namespace tessalune::cloudflare_d1

// The D1 reply readers and cell conversion, and the fuzz corpus replayed through the fuzz
// entry point.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloudflare-d1/fuzz/reply_entry.hpp"
#include "cloudflare-d1/reply.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"

namespace tessalune::cloudflare_d1 {
namespace {

// The array form is the object form with the names dropped and the values in a fixed order: a
// result is [results, meta], results is [columns, rows] and meta is [changes, duration]. In the
// second text the outermost bracket is the list of results and the next one its single result, so
// both texts must read to the same struct.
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
  // The row holds six cells while columns is empty, so the reader does not hold the width of a row
  // against the columns. The unknown meta member rows_read is skipped, and the integer 3 is taken
  // for the floating-point duration.
  auto extra = read_d1_query_results(
      R"([{"results": {"columns": [], "rows": [[null, true, 1.5, "x", [1], {"a": 1}]]}, "meta": {"changes": 1, "duration": 3, "rows_read": 9}}])");
  ASSERT_TRUE(extra) << extra.error().display();
  EXPECT_EQ(extra->front().results.rows.front().size(), 6u);
  EXPECT_FLOAT_EQ(extra->front().meta.duration, 3.0f);
  // 1e40 fits a double but lies beyond the largest float, about 3.4e38, so the duration becomes
  // infinity and the document is still accepted.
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
    // Only a part of the text is looked for, so a case need not carry the line and column. A short
    // fragment such as "u64" names the type that was expected: both -1 and 1.0 are refused for
    // changes, the first for its sign, the second for being written as a floating-point number.
    EXPECT_NE(read.error().display().find(c.error), std::string::npos) << c.text << ": " << read.error().display();
  }
  // The code is a signed 32-bit number. 2147483648 is one more than INT32_MAX and is refused,
  // while -2147483648 is exactly INT32_MIN and must still be read.
  auto big = read_d1_messages(R"([{"code": 2147483648, "message": "x"}])");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().display().find("i32"), std::string::npos);
  auto low = read_d1_messages(R"([{"code": -2147483648, "message": "x"}])");
  ASSERT_TRUE(low);
  EXPECT_EQ(low->front().code, INT32_MIN);
  EXPECT_TRUE(read_d1_query_results("[]")->empty());
}

TEST(D1Reply, ConvertsCellsByTheirJsonKind) {
  // The parse result is dereferenced unchecked, so each text given here must be valid JSON. The
  // conversion's own result is returned whole: successes are read with *, refusals through
  // error().
  auto cell = [](const char* text) { return d1_json_to_value(*json::parse_value(text)); };
  EXPECT_EQ(*cell("[]"), CellValue(CellBlob{}));
  EXPECT_EQ(*cell("[1, 2]"), CellValue(CellBlob{{1, 2}}));
  // This is 2^64 - 1, which only the unsigned alternative can hold; the negative number below goes
  // to the signed one.
  EXPECT_EQ(*cell("18446744073709551615"), CellValue(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(*cell("-1"), CellValue(std::int64_t{-1}));
  EXPECT_EQ(*cell("1.5"), CellValue(1.5));
  EXPECT_EQ(*cell("null"), CellValue(CellNull{}));
  EXPECT_EQ(*cell(R"("t")"), CellValue(std::string("t")));
  // A blob element must be an integer that fits a byte. 256 is one too large, and 1.0 in the next
  // check is refused although its value is whole.
  EXPECT_EQ(cell("[1, 256]").error().display(), "Response: Invalid blob value.");
  EXPECT_EQ(cell("[1.0]").error().display(), "Response: Invalid blob value.");
  EXPECT_EQ(cell(R"({"a": 1})").error().display(), "Response: Unsupported 'object' value.");
}

// What each reader makes of a seed: the results with their row counts and changes, the cells
// converted (or the refusal of a cell), the messages, and the two envelopes.
std::string describe(std::string_view text) {
  using testsupport::outcome;
  const auto refused = [](const json::ReadError& e) { return e.display(); };
  const auto results = outcome(
      read_d1_query_results(text),
      [](std::vector<QueryResult> read) {
        std::string out = std::to_string(read.size());
        for (auto& r : read) {
          // The count has to be taken before the next line moves the rows out of the result.
          const std::size_t rows = r.results.rows.size();
          auto cells = d1_rows(std::move(r.results.rows));
          out += fmt::format(" [{} columns, {} rows, {} changes, cells {}]", r.results.columns.size(), rows, r.meta.changes,
                             cells ? "ok" : cells.error().display());
        }
        return out;
      },
      refused);
  const auto messages = outcome(
      read_d1_messages(text),
      [](const std::vector<Message>& read) {
        std::string out = std::to_string(read.size());
        for (const auto& m : read) out += fmt::format(" [{} {}]", m.code, m.message);
        return out;
      },
      refused);
  const auto data = outcome(
      read_d1_data(text), [](const Data& d) { return std::to_string(d.result.size()); }, refused);
  const auto failure = outcome(
      read_d1_failure(text), [](const Failure& f) { return std::to_string(f.errors.size()); }, refused);
  // The replay test compares this line as a whole, so a change to the wording or order here, or in
  // the parts above, has to be made in each expected text as well.
  return fmt::format("results {}; messages {}; data {}; failure {}", results, messages, data, failure);
}

// Every seed goes through all four readers, though its name speaks of one shape, so most
// expectations hold refusals from the readers it was not written for. The results-mixed seed shows
// reading and conversion as separate steps: the result is read with its one row, and only the
// conversion of the cells refuses the object. Positions are part of the texts, so editing a seed's
// bytes can shift them.
TEST(D1Reply, ReplaysTheFuzzCorpusWithEachSeedsReading) {
  testsupport::replay_corpus(
      testsupport::in_build_tree(D1_FUZZ_CORPUS), &fuzz::reply_one_input, describe,
      {
          {"data-empty",
           R"~(results refused invalid type: map, expected a sequence at line 1 column 0; messages refused invalid type: map, expected a sequence at line 1 column 0; data ok 0; failure ok 0)~"},
          {"failure-code-range",
           R"~(results refused invalid type: map, expected a sequence at line 1 column 0; messages refused invalid type: map, expected a sequence at line 1 column 0; data refused missing field `result` at line 1 column 100; failure refused invalid value: integer `2147483648`, expected i32 at line 1 column 61)~"},
          {"results-array-form",
           R"~(results ok 1 [1 columns, 2 rows, 0 changes, cells ok]; messages refused invalid type: sequence, expected i32 at line 1 column 2; data refused invalid type: string "id", expected a sequence at line 1 column 8; failure refused invalid type: sequence, expected i32 at line 1 column 3)~"},
          {"results-duplicate",
           R"~(results refused duplicate field `results` at line 1 column 54; messages refused missing field `code` at line 1 column 59; data refused invalid type: map, expected a sequence at line 1 column 1; failure refused invalid type: map, expected a sequence at line 1 column 1)~"},
          {"results-mixed",
           R"~(results ok 1 [0 columns, 1 rows, 3 changes, cells Response: Unsupported 'object' value.]; messages refused missing field `code` at line 1 column 136; data refused invalid type: map, expected a sequence at line 1 column 1; failure refused invalid type: map, expected a sequence at line 1 column 1)~"},
          {"results-object",
           R"~(results ok 1 [1 columns, 2 rows, 0 changes, cells ok]; messages refused missing field `code` at line 1 column 95; data refused invalid type: map, expected a sequence at line 1 column 1; failure refused invalid type: map, expected a sequence at line 1 column 1)~"},
      });
}

}  // namespace
}  // namespace tessalune::cloudflare_d1

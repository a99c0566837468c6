// Reply documents as the coordinators send them, and their rows as cells.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "json/value.hpp"
#include "testsupport/build_tree.hpp"
#include "trino/fuzz/reply_entry.hpp"
#include "trino/reply.hpp"

namespace tessalune::trino {
namespace {

using results::CellBytes;
using results::CellValue;
using results::Row;

// Covers a whole reply in one document, with unknown members at the top level, inside a column and
// inside the stats.
TEST(QueryResponse, ReadsEveryMemberAndSkipsUnknownOnes) {
  // The first column is an object and the second an array, ["b","varchar"], which fills name and
  // type by position. The null error must read as absent, not as an empty error.
  auto doc = read_query_response(R"({"id":"q1","infoUri":"x","nextUri":"http://h/1","columns":[{"name":"a","type":"bigint",
      "typeSignature":{"rawType":"bigint","arguments":[]}},["b","varchar"]],"data":[[1,"x"]],
      "stats":{"state":"RUNNING","elapsedTimeMillis":12,"nodes":1},"error":null,"updateCount":3,"warnings":[]})");
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->next_uri, "http://h/1");
  ASSERT_TRUE(doc->columns);
  ASSERT_EQ(doc->columns->size(), 2u);
  EXPECT_EQ((*doc->columns)[1].name, "b");
  EXPECT_EQ((*doc->columns)[1].type, "varchar");
  EXPECT_EQ(doc->stats.elapsed_time_millis, 12u);
  EXPECT_FALSE(doc->error);
  EXPECT_EQ(doc->update_count, 3u);
  ASSERT_TRUE(doc->data);
  EXPECT_EQ(doc->data->at(0).size(), 2u);
}

// Pins the exact message for each kind of refusal, so a change in the reader's wording shows up
// here.
TEST(QueryResponse, RefusesMalformedDocumentsWithTheReadersText) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The error codes probe the i32 field: 2147483648 is one above its maximum, and 1.0 is refused
  // although its value is whole. A null is refused for a required text, and a repeated key is
  // refused even when both values are null.
  const Case cases[] = {
      {R"({})", "missing field `stats`"},
      {R"({"stats":null})", "invalid type: null, expected struct QueryStats"},
      {R"({"stats":{},"columns":{}})", "invalid type: map, expected a sequence"},
      {R"({"stats":{},"columns":[{"name":"a"}]})", "missing field `type`"},
      {R"({"stats":{},"columns":["a"]})", "invalid type: string \"a\", expected struct Column"},
      {R"({"stats":{},"columns":[["a"]]})", "invalid length 1, expected struct Column with 2 elements"},
      {R"({"stats":{},"error":{"errorCode":1,"errorType":"T","message":"m"}})", "missing field `errorName`"},
      {R"({"stats":{},"error":{"errorCode":2147483648,"errorName":"N","errorType":"T","message":"m"}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"stats":{},"error":{"errorCode":1.0,"errorName":"N","errorType":"T","message":"m"}})",
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"stats":{},"error":{"errorCode":1,"errorName":"N","errorType":"T","message":null}})",
       "invalid type: null, expected a string"},
      {R"({"stats":{},"error":{"errorCode":1,"errorName":"N","errorType":"T","message":"m","failureInfo":{}}})",
       "missing field `type`"},
      {R"({"stats":{},"error":{"errorCode":1,"errorName":"N","errorType":"T","message":"m","failureInfo":null,"failureInfo":null}})",
       "duplicate field `failureInfo`"},
      {R"({"stats":{},"updateCount":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"stats":{}} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto doc = read_query_response(c.body);
    ASSERT_FALSE(doc) << c.body;
    EXPECT_EQ(doc.error().message, c.message) << c.body;
  }
}

// The record comes as an array here; the refusal cases above use the object form.
TEST(QueryResponse, AnErrorRecordReadsInBothFormsAndShowsItsThreeTexts) {
  // The array follows the declared field order: code, name, type, message, failure info. The code
  // is the smallest i32, and the failure info leaves out its optional message.
  auto doc = read_query_response(
      R"({"stats":{},"error":[-2147483648,"SYNTAX_ERROR","USER_ERROR","line 1:1: mismatched input",{"type":"X"}]})");
  ASSERT_TRUE(doc) << doc.error().display();
  ASSERT_TRUE(doc->error);
  EXPECT_EQ(doc->error->error_code, -2147483648);
  ASSERT_TRUE(doc->error->failure_info);
  EXPECT_EQ(doc->error->failure_info->message, std::nullopt);
  // Type and message change places between the array and the sentence, so a mix-up of the two
  // would show here.
  EXPECT_EQ(query_error(std::move(*doc->error)).display(), "SYNTAX_ERROR: line 1:1: mismatched input (USER_ERROR)");
}

// Parses a JSON list of lists and moves the cells out into the shape rows_to_values takes. Each
// outer element must itself be an array.
std::vector<std::vector<json::Value>> data_of(std::string_view rows) {
  auto value = json::parse_value(rows);
  EXPECT_TRUE(value) << value.error().display();
  std::vector<std::vector<json::Value>> out;
  for (auto& row : value->as_array()) out.push_back(std::move(row.as_array()));
  return out;
}

// The third column's type is upper case on purpose: the comparison with "varbinary" is exact, so
// its strings stay text.
TEST(Rows, CellsFollowTheJsonKindAndVarbinaryColumnsDecode) {
  const std::vector<Column> columns{{"n", "bigint"}, {"b", "varbinary"}, {"v", "VARBINARY"}};
  results::Rows rows;
  // The integers sit on the edges of the number types: 2^63-1 is the last signed value, 2^63 the
  // first unsigned one, and 2^64 fits neither and becomes a double. The later rows are longer than
  // the column list, empty, and shorter than it.
  ASSERT_TRUE(rows_to_values(rows, columns, data_of(R"([[9223372036854775807, "AAE=", "AAE="],
                                        [9223372036854775808, "", null],
                                        [-1, null, true],
                                        [18446744073709551616, "AQ==", 1.0],
                                        [[1, {"k": "v"}], "AA==", "AA==", "AA=="],
                                        [],
                                        [{}]])")));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], (Row{std::int64_t{9223372036854775807}, CellBytes{0, 1}, "AAE="}));
  // An empty string in a varbinary column is a blob of no bytes, distinct from the null cell
  // beside it.
  EXPECT_EQ(rows[1], (Row{std::uint64_t{9223372036854775808u}, CellBytes{}, CellValue()}));
  EXPECT_EQ(rows[2], (Row{std::int64_t{-1}, CellValue(), true}));
  EXPECT_EQ(rows[3], (Row{18446744073709551616.0, CellBytes{1}, 1.0}));
  // Cells beyond the column list are text, whatever they look like.
  EXPECT_EQ(rows[4], (Row{"[\n  1,\n  {\n    \"k\": \"v\"\n  }\n]", CellBytes{0}, "AA==", "AA=="}));
  EXPECT_EQ(rows[5], Row{});
  EXPECT_EQ(rows[6], Row{"{}"});
}

TEST(Rows, AVarbinaryCellThatIsNotBase64FailsWithTheDecodersReason) {
  const std::vector<Column> columns{{"b", "varbinary"}};
  // Four ways to break strict base64: a line break inside the text (symbol 10), missing padding,
  // leftover bits and a foreign symbol. In "AR==" the R stands for 17, binary 010001; one byte
  // needs only its top two bits, and the other four are not zero. The dash, symbol 45, belongs to
  // the URL alphabet.
  const std::pair<const char*, const char*> cases[] = {
      {R"([["AA\nE"]])", "Base64 decode error: Invalid symbol 10, offset 2."},
      {R"([["AA"]])", "Base64 decode error: Invalid padding"},
      {R"([["AR=="]])", "Base64 decode error: Invalid last symbol 82, offset 1."},
      {R"([["A-E="]])", "Base64 decode error: Invalid symbol 45, offset 1."},
  };
  for (const auto& [data, text] : cases) {
    // Fresh rows for each case, so nothing carries over from the one before.
    results::Rows rows;
    auto converted = rows_to_values(rows, columns, data_of(data));
    ASSERT_FALSE(converted) << data;
    EXPECT_EQ(converted.error().display(), text);
  }
}

// Replays the reply fuzz corpus through the fuzz entry: every saved input (the seeds and each
// finding of the fuzzer) reads or fails cleanly, so a saved crash that comes back shows here.
TEST(TrinoReplies, TheFuzzCorpusReplaysCleanly) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(TRINO_FUZZ_CORPUS))) {
    // Binary mode keeps line endings as saved, so the entry gets the same bytes the fuzzer stored.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The entry returns 0 on each of its paths; a broken row count shows as an abort of the test
    // program, not as a failed comparison.
    EXPECT_EQ(fuzz::reply_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0) << entry.path();
    ++files;
  }
  // Without this check an empty folder would pass, having replayed nothing.
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
}

}  // namespace
}  // namespace tessalune::trino

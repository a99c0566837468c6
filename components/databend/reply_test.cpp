// The reply reader and the cell conversion: what a reply must hold, the reader's exact texts,
// and how each column type parses its text cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "databend/reply.hpp"

namespace tessalune::databend {
namespace {

TEST(DatabendReplies, AMinimalReplyReadsAndOptionalMembersAreNone) {
  // The unknown member "extra" is skipped whatever it nests, the rows may differ in length (two
  // cells, then none), and the integer 12 is accepted where a double is read.
  auto read =
      read_query_response(R"({"state":"Running","data":[["a",null],[]],"stats":{"running_time_ms":12},"extra":{"x":[1]}})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->state, QueryState::Running);
  EXPECT_FALSE(read->error || read->schema || read->next_uri || read->final_uri || read->session || read->affect);
  ASSERT_EQ(read->data.size(), 2u);
  EXPECT_EQ(read->data[0], (DataRow{std::string("a"), std::nullopt}));
  EXPECT_DOUBLE_EQ(read->stats.running_time_ms, 12.0);

  // The same types have a second accepted form. An enum may be an object with the variant as its
  // key and null as its value, and a struct may be a list of its members in declared order:
  // ["b","String"] is a schema entry with name b and type String, and [5] is stats with a running
  // time of 5.
  auto full = read_query_response(
      R"({"state":{"Failed":null},"error":{"code":1025,"message":"Unknown table","detail":""},"schema":[{"name":"a","type":"Int32"},["b","String"]],)"
      R"("data":[],"stats":[5],"session":{},"affect":{},"next_uri":null})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->state, QueryState::Failed);
  EXPECT_EQ(full->error->detail, "");
  EXPECT_EQ(full->schema->at(1).type, "String");
  EXPECT_TRUE(full->session && full->session->type() == json::Type::object);
  // An empty object makes affect itself present while its count is none, so a reader has two
  // levels to check.
  EXPECT_FALSE(full->affect->count);
}

TEST(DatabendReplies, AFaultAnywhereRefusesTheWholeReplyWithTheReadersText) {
  struct Refused {
    std::string body;
    std::string message;
  };
  // Variant names are matched by case, so "running" is unknown. A member given twice is refused
  // even when both are null. Numbers must fit the member's type: 2147483648 is one above the i32
  // maximum. A reply in list form needs ten elements, one for each member of the struct, so eight
  // are refused. Blanks alone count as ended input.
  const Refused refused[] = {
      {R"({})", "missing field `state`"},
      {R"({"state":"running","data":[],"stats":{"running_time_ms":1}})",
       "unknown variant `running`, expected one of `Starting`, `Running`, `Succeeded`, `Failed`"},
      {R"({"state":{"Running":1},"data":[],"stats":{"running_time_ms":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"state":"Running","error":null,"error":null,"data":[],"stats":{"running_time_ms":1}})", "duplicate field `error`"},
      {R"({"state":"Running","data":[[1]],"stats":{"running_time_ms":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"state":"Running","data":null,"stats":{"running_time_ms":1}})", "invalid type: null, expected a sequence"},
      {R"({"state":"Running","data":[],"stats":{"running_time_ms":"1"}})", "invalid type: string \"1\", expected f64"},
      {R"({"state":"Running","data":[],"stats":null})", "invalid type: null, expected struct ResponseStats"},
      {R"({"state":"Running","data":[],"stats":{}})", "missing field `running_time_ms`"},
      {R"({"state":"Running","data":[],"stats":{"running_time_ms":1},"affect":{"count":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"state":"Running","data":[],"stats":{"running_time_ms":1},"error":{"code":2147483648,"message":"m"}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"state":"Running","data":[],"stats":{"running_time_ms":1},"error":{"message":"m"}})", "missing field `code`"},
      {R"(["Running",null,null,[],{"running_time_ms":1},null,null,null])",
       "invalid length 8, expected struct QueryResponse with 10 elements"},
      {" \n", "EOF while parsing a value"},
      {R"({"state":"Running","data":[],"stats":{"running_time_ms":1}} {})", "trailing characters"},
  };
  for (const auto& r : refused) {
    auto failed = read_query_response(r.body);
    ASSERT_FALSE(failed) << r.body;
    EXPECT_EQ(failed.error().message, r.message) << r.body;
  }
}

// Puts each cell in a row of its own under a single column of the given type. The rows come back
// on failure too, and error is written only then, so a caller must pass it in empty to tell
// success from failure.
std::vector<std::vector<Cell>> converted(std::string type, std::vector<std::optional<std::string>> cells, std::string* error) {
  std::vector<std::vector<Cell>> out;
  std::vector<DataRow> data;
  for (auto& c : cells) data.push_back({std::move(c)});
  auto done = convert_rows(out, std::move(data), schema_to_columns({{"c", std::move(type)}}));
  if (!done) *error = done.error().display();
  return out;
}

TEST(DatabendCells, EachColumnTypeParsesItsCellsOrFailsWithTheParsersText) {
  // The expected value's own type says which outcome is meant. A plain std::string picks the
  // failure alternative although Cell can hold a string too, so an expected text cell must be
  // wrapped, as in Cell(std::string("5")).
  struct Case {
    std::string type;
    std::optional<std::string> text;
    std::variant<Cell, std::string> expected;  // a cell, or the failure's text
  };
  // Int8 is tried at both ends of its range and one step beyond each. A sign needs a digit after
  // it, blanks are not trimmed, and an unsigned type refuses "-" even for zero. Type names match
  // only in full, so "Int8 NULL" falls to text and its 5 stays a string.
  const Case cases[] = {
      {"Int8", "127", Cell(std::int8_t{127})},
      {"Int8", "-128", Cell(std::int8_t{-128})},
      {"Int8", "+5", Cell(std::int8_t{5})},
      {"Int8", "128", std::string("Parse int: number too large to fit in target type")},
      {"Int8", "-129", std::string("Parse int: number too small to fit in target type")},
      {"Int8", " 5", std::string("Parse int: invalid digit found in string")},
      {"Int8", "5.0", std::string("Parse int: invalid digit found in string")},
      {"Int8", "", std::string("Parse int: cannot parse integer from empty string")},
      {"Int8", "-", std::string("Parse int: invalid digit found in string")},
      {"UInt8", "-0", std::string("Parse int: invalid digit found in string")},
      {"NULLABLE(UINT8)", "+0", Cell(std::uint8_t{0})},
      {"UInt64", "18446744073709551615", Cell(std::numeric_limits<std::uint64_t>::max())},
      {"UInt64", "18446744073709551616", std::string("Parse int: number too large to fit in target type")},
      {"Float64", "1e3", Cell(1000.0)},
      {"Float64", "abc", std::string("Parse float: invalid float literal")},
      {"Float64", "", std::string("Parse float: cannot parse float from empty string")},
      {"Boolean", "1", Cell(true)},
      {"Boolean", "tRuE", Cell(true)},
      {"Boolean", "t", Cell(false)},
      {"Boolean", "yes", Cell(false)},
      {"Boolean", "", Cell(false)},
      {"Binary", "00FFab", Cell(Blob{{0, 255, 171}})},
      {"Binary", "", Cell(Blob{})},
      {"Binary", "abc", std::string("Parse bytes: Odd number of digits")},
      {"Binary", "zz", std::string("Parse bytes: Invalid character 'z' at position 0")},
      {"Binary", "0g", std::string("Parse bytes: Invalid character 'g' at position 1")},
      {"Nullable(Int32)", std::nullopt, Cell(Null{})},
      {"Nullable(Timestamp)", "2024-01-01", Cell(std::string("2024-01-01"))},
      {"Int8 NULL", "5", Cell(std::string("5"))},
  };
  for (const auto& c : cases) {
    std::string error;
    auto rows = converted(c.type, {c.text}, &error);
    if (const auto* cell = std::get_if<Cell>(&c.expected)) {
      EXPECT_EQ(error, "") << c.type << " " << c.text.value_or("null");
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], *cell) << c.type << " " << c.text.value_or("null");
    } else {
      EXPECT_EQ(error, std::get<std::string>(c.expected)) << c.type << " " << c.text.value_or("null");
    }
  }
  std::string error;
  // NaN is unequal to itself, so it cannot go through the table's comparison and needs isnan.
  EXPECT_TRUE(std::isnan(std::get<double>(converted("Float64", {"NaN"}, &error)[0][0])));
  // 1e400 is beyond the largest double, about 1.8e308, and becomes infinity, where an integer out
  // of range fails.
  EXPECT_EQ(std::get<double>(converted("Float64", {"1e400"}, &error)[0][0]), std::numeric_limits<double>::infinity());
  EXPECT_EQ(schema_to_columns({{"a", "Int32"}})[0].datatype, "int32");

  // A surplus cell is a text whatever it holds.
  std::vector<std::vector<Cell>> out;
  // One row of three cells meets two columns. The third cell has no column and skips parsing, so
  // "x" does not fail the call.
  ASSERT_TRUE(convert_rows(out, {{std::string("1"), std::string("2"), std::string("x")}},
                           schema_to_columns({{"a", "Int8"}, {"b", "Int8"}})));
  EXPECT_EQ(out[0], (std::vector<Cell>{std::int8_t{1}, std::int8_t{2}, std::string("x")}));
}

TEST(DatabendCells, TheRunningTimeIsTruncatedAndClamped) {
  // The fraction is dropped, not rounded. Values outside 0 to 4294967295 go to the nearer end: -5
  // to 0 and 5e12 to the top.
  EXPECT_EQ(saturated_running_time(12.9), 12u);
  EXPECT_EQ(saturated_running_time(-5), 0u);
  EXPECT_EQ(saturated_running_time(5e12), 4294967295u);
  // NaN compares false with both bounds, so a clamp by comparison alone would not catch it.
  EXPECT_EQ(saturated_running_time(std::nan("")), 0u);
}

}  // namespace
}  // namespace tessalune::databend

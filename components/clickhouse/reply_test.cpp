// The reply readers and the cell conversion: what a JSONCompactStrings document must hold, how
// each text cell becomes a typed one, and how the summary header becomes the run time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "clickhouse/reply.hpp"
#include "core/lower_case.hpp"

namespace tessalune::clickhouse {
namespace {

// Must hold the same bytes as the constant in reply.cpp, which is local to that file.
const std::string null_marker = "\xE1\xB4\xBA\xE1\xB5\x81\xE1\xB4\xB8\xE1\xB4\xB8";

// Runs the steps in the order a caller must: column_conversion compares with lower-case names, so
// "UInt8" passed as it is would select text.
Cell cell(std::string_view type, std::string text) {
  return convert_cell(column_conversion(core::lower_case(type)), std::move(text));
}

// Variant equality compares the alternative held before the value, so each expected cell also
// fixes the exact type: a 7 held as 32 bits would not equal the std::int16_t 7 expected for "+7".
TEST(ClickHouseCells, EachTypeConvertsWhatItAcceptsAndKeepsTheRestAsText) {
  struct Case {
    std::string type;
    std::string text;
    Cell expected;
  };
  // The pairs sit on the edges of the rules. 255 and 256 straddle the range of UInt8, and the
  // marker is Null only when the type itself begins with Nullable:
  // LowCardinality(Nullable(String)) keeps it as text.
  const Case cases[] = {
      {"Nullable(UInt8)", null_marker, Null{}},
      {"Nullable(UInt8)", "255", std::uint8_t{255}},
      {"Nullable(UInt8)", "256", std::string("256")},
      {"UInt8", null_marker, null_marker},
      {"Nullable(String)", null_marker, Null{}},
      {"LowCardinality(Nullable(String))", null_marker, null_marker},
      {"Int16", "+7", std::int16_t{7}},
      {"Int16", "-0", std::int16_t{0}},
      {"Int16", "-", std::string("-")},
      {"Int16", "", std::string()},
      {"Int16", "1 2", std::string("1 2")},
      {"UInt32", "-1", std::string("-1")},
      {"UInt64", "18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"Int64", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"Bool", "true", true},
      {"Bool", "false", false},
      {"Bool", "TRUE", std::string("TRUE")},
      {"Float64", "1e3", 1000.0},
      {"Float64", " 1", std::string(" 1")},
      {"Float32", "0.5", 0.5f},
      {"DateTime64(3)", "2024-01-02 03:04:05.678", std::string("2024-01-02 03:04:05.678")},
      {"Decimal(10, 2)", "1.50", std::string("1.50")},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.type, c.text), c.expected) << c.type << " '" << c.text << "'";

  EXPECT_TRUE(std::isinf(std::get<double>(cell("Float64", "inf"))));
  // NaN is unequal to itself, so it cannot stand in the table above. std::get throws if the cell
  // stayed text, which fails the test as well.
  EXPECT_TRUE(std::isnan(std::get<double>(cell("Nullable(Float64)", "NaN"))));
}

TEST(ClickHouseReplies, ADocumentNeedsMetaAndDataOfStrings) {
  // One body covers several liberties at once: data ahead of meta, an unknown "rows" member, and
  // columns given both as an object and as a list.
  auto read = read_query_response(R"({"rows":1,"data":[["1","x"],[]],"meta":[{"name":"a","type":"UInt8"},["b","String"]]})");
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->meta.size(), 2u);
  EXPECT_EQ(read->meta[1].name, "b");
  EXPECT_EQ(read->data[0][1], Cell(std::string("x")));
  // The row is empty although there are two columns; the reader does not compare row lengths with
  // meta.
  EXPECT_TRUE(read->data[1].empty());
  EXPECT_FALSE(read->exception);

  struct Refused {
    std::string body;
    std::string message;
  };
  // The first body is a valid failure document but no result, since meta is required. The others
  // each break one rule on types, missing or repeated names, or list length.
  const Refused refused[] = {
      {R"({"exception":"boom"})", "missing field `meta`"},
      {R"({"meta":[],"data":[[1]]})", "invalid type: integer `1`, expected a string"},
      {R"({"meta":[],"data":[[null]]})", "invalid type: null, expected a string"},
      {R"({"meta":null,"data":[]})", "invalid type: null, expected a sequence"},
      {R"({"meta":[{"type":"String"}],"data":[]})", "missing field `name`"},
      {R"({"meta":[{"name":"a","name":"b","type":"String"}],"data":[]})", "duplicate field `name`"},
      {R"({"meta":[["a"]],"data":[]})", "invalid length 1, expected struct Meta with 2 elements"},
      {R"({"meta":[1],"data":[]})", "invalid type: integer `1`, expected struct Meta"},
      {R"({"meta":[],"data":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& r : refused) {
    auto failed = read_query_response(r.body);
    ASSERT_FALSE(failed) << r.body;
    // Compares the bare message, without the line and column that display() adds.
    EXPECT_EQ(failed.error().message, r.message) << r.body;
  }

  // A failure text beside meta and data does not fail the read, so the caller has to look at
  // `exception` itself.
  auto with_exception = read_query_response(R"({"meta":[],"data":[],"exception":"Code: 60. Unknown table"})");
  ASSERT_TRUE(with_exception);
  EXPECT_EQ(with_exception->exception, "Code: 60. Unknown table");
  EXPECT_EQ(read_exception(R"({"exception":"Code: 62. Syntax error","x":1})"), "Code: 62. Syntax error");
  // Plain text is not JSON and yields nothing, even though it reads like a server failure.
  EXPECT_EQ(read_exception("Code: 62. Syntax error"), std::nullopt);
}

TEST(ClickHouseReplies, TheSummaryHeaderGivesTheServersRunTime) {
  struct Case {
    std::optional<std::string> header;
    std::uint32_t ms;
  };
  // 2500000 ns is 2.5 ms and must give 3, where rounding half to even would give 2. A space after
  // the document is accepted, while a stray "x" makes the whole header count as 0.
  const Case cases[] = {
      {R"({"elapsed_ns":"1500000"})", 2},
      {R"({"elapsed_ns":"1499999"})", 1},
      {R"({"elapsed_ns":"2500000"})", 3},
      {R"({"elapsed_ns":"0"})", 0},
      {R"({"elapsed_ns":"-5000000"})", 0},
      {R"({"elapsed_ns":"1e20"})", 4294967295u},
      {R"({"elapsed_ns":"nan"})", 0},
      {R"({"elapsed_ns":1500000})", 0},
      {R"({"elapsed_ns":"1500000"} )", 2},
      {R"({"elapsed_ns":"1500000"}x)", 0},
      {"", 0},
      {"not json", 0},
      {R"(["elapsed_ns"])", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    http::Headers headers{{"Content-Type", "application/json"}};
    // The name is spelled in mixed case while the code looks it up in lower case, so the lookup
    // must ignore case. An empty optional leaves the header out, unlike the "" case, which sends
    // it empty.
    if (c.header) headers.push_back({"X-ClickHouse-Summary", *c.header});
    EXPECT_EQ(summary_elapsed_ms(headers), c.ms) << c.header.value_or("<none>");
  }
}

}  // namespace
}  // namespace tessalune::clickhouse

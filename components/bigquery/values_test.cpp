// Cell conversion and the rendering of nested values, as tables of reply cells and what they become.
#include <cmath>

#include <gmock/gmock.h>

#include "bigquery/values.hpp"

namespace tessalune::bigquery {
namespace {

using V = BigQueryValue;

// Leaves the name empty, as the conversion of a top-level cell never reads it. `has_fields`
// follows from the list, so field("RECORD") stands for a record whose schema names no sub-fields,
// and the renderer then gets a null list.
FieldSchema field(std::string type, std::vector<FieldSchema> fields = {}) {
  FieldSchema f{"", std::move(type), std::move(fields), false};
  f.has_fields = !f.fields.empty();
  return f;
}
// A sub-field, whose name does matter: the renderer prints it as the member name.
FieldSchema named(std::string name, std::string type) { return {std::move(name), std::move(type), {}, false}; }

TEST(BigQueryCell, ScalarTextsConvertByFieldTypeOrStayText) {
  // Each text must come back unchanged, for one of two reasons: its type has no conversion
  // (STRING, NUMERIC, TIMESTAMP, an unknown name) or the conversion refuses it.
  // 9223372036854775808 is one past the 64-bit maximum, "AQI" lacks its padding, and "AR==" has
  // non-zero bits left over after its single byte.
  const std::pair<std::string, std::string> texts[] = {
      {"STRING", "abc"},
      {"NUMERIC", "1.5"},
      {"TIMESTAMP", "1.7E9"},
      {"INT64", "1x"},
      {"INT64", "9223372036854775808"},
      {"INT64", "+"},
      {"INT64", " 1"},
      {"FLOAT64", "0x10"},
      {"FLOAT64", "1e"},
      {"BOOL", "TRUE"},
      {"JSON", "{bad"},
      {"BYTES", "AQI"},
      {"BYTES", "AR=="},
      {"SOMETHING_NEW", "x"},
      {"BOOL", "maybe"},
      // An empty text of a number or truth type shows as the empty text the service sent.
      {"INT64", ""},
      {"FLOAT64", ""},
      {"BOOL", ""},
  };
  // Comparing whole variants also checks the alternative held, so a text converted to a number
  // would fail here even if it printed the same.
  for (const auto& [type, text] : texts)
    EXPECT_EQ(bigquery_cell(V::of_text(text), field(type)), Cell(text)) << type << " " << text;

  EXPECT_EQ(bigquery_cell(V::of_text("1"), field("INTEGER")), Cell(std::int64_t{1}));
  EXPECT_EQ(bigquery_cell(V::of_text("+7"), field("INT64")), Cell(std::int64_t{7}));
  // The smallest value has no positive counterpart in 64 bits, so this passes only when the digits
  // are parsed together with their minus.
  EXPECT_EQ(bigquery_cell(V::of_text("-9223372036854775808"), field("INT64")), Cell(INT64_MIN));
  EXPECT_EQ(bigquery_cell(V::of_text("true"), field("BOOLEAN")), Cell(true));
  EXPECT_EQ(bigquery_cell(V::of_text("false"), field("BOOL")), Cell(false));
  EXPECT_EQ(bigquery_cell(V::of_text("-1.5e3"), field("FLOAT")), Cell(-1500.0));
  EXPECT_EQ(bigquery_cell(V::of_text("Infinity"), field("FLOAT64")), Cell(INFINITY));
  EXPECT_EQ(bigquery_cell(V::of_text("-Infinity"), field("FLOAT64")), Cell(-INFINITY));
  // NaN never equals itself, so the alternative and isnan are checked in place of EXPECT_EQ.
  const Cell nan = bigquery_cell(V::of_text("NaN"), field("FLOAT64"));
  ASSERT_TRUE(std::holds_alternative<double>(nan));
  EXPECT_TRUE(std::isnan(std::get<double>(nan)));
  const Cell bytes = bigquery_cell(V::of_text("AQID"), field("BYTES"));
  // Stops the test before std::get, which throws when the variant holds another alternative.
  ASSERT_TRUE(std::holds_alternative<CellBlob>(bytes));
  EXPECT_EQ(std::get<CellBlob>(bytes).bytes, (core::Bytes{1, 2, 3}));
  // Null is decided by the value's kind before the type is looked at, so scalar and nested types
  // give the same cell.
  for (const char* type : {"STRING", "INT64", "BYTES", "RECORD"})
    EXPECT_TRUE(std::holds_alternative<CellNull>(bigquery_cell(V::null(), field(type)))) << type;
}

TEST(BigQueryCell, JsonIsRewrittenIndentedWithSortedMembers) {
  EXPECT_EQ(bigquery_cell(V::of_text(R"({"b":1,"a":2})"), field("JSON")), Cell(std::string("{\n  \"a\": 2,\n  \"b\": 1\n}")));
  // With a repeated member the last value is kept: "a" ends as [true], and the 1 is gone.
  EXPECT_EQ(bigquery_cell(V::of_text(R"({"a":1,"a":[true]})"), field("JSON")),
            Cell(std::string("{\n  \"a\": [\n    true\n  ]\n}")));
}

TEST(BigQueryRender, ListsAndRecordsAtAnyDepth) {
  const auto texts = [](std::initializer_list<const char*> items) {
    std::vector<V> out;
    for (const char* t : items) out.push_back(V::of_text(t));
    return out;
  };
  // Two sub-fields of different types show that each item is rendered by its own type: x bare, y
  // quoted.
  const FieldSchema xy = field("STRUCT", {named("x", "INT64"), named("y", "STRING")});
  struct Case {
    V value;
    FieldSchema field;
    std::string shown;
  };
  // The fallback cases are the records with more items than named sub-fields: of three items under
  // a and b, the third becomes "Unknow": "3", quoted because it renders as a STRING. The last case
  // nests a list of records inside a record, so the schema has to be passed down through the list.
  const Case cases[] = {
      {V::list(texts({"1", "2", "3"})), field("INT64"), "[1, 2, 3]"},
      {V::list({}), field("INT64"), "[]"},
      {V::list(texts({"a", "b"})), field("STRING"), R"(["a", "b"])"},
      {V::record(texts({"1", "hi"})), xy, R"({"x": 1, "y": "hi"})"},
      {V::record({V::null(), V::of_text("hi")}), xy, R"({"x": null, "y": "hi"})"},
      {V::list({V::record(texts({"1"})), V::record(texts({"2"}))}), field("RECORD", {named("x", "INT64")}),
       R"([{"x": 1}, {"x": 2}])"},
      {V::list(texts({"1.25", "2"})), field("NUMERIC"), R"(["1.25", "2"])"},
      {V::list(texts({"NaN", "Infinity"})), field("FLOAT64"), "[NaN, Infinity]"},
      {V::list(texts({"a\"b\\c"})), field("STRING"), "[\"a\\\"b\\\\c\"]"},
      {V::list(texts({"line\nfeed"})), field("STRING"), "[\"line\nfeed\"]"},
      {V::record(texts({"1", "2", "3"})), field("STRUCT", {named("a", "INT64"), named("b", "INT64")}),
       R"({"a": 1, "b": 2, "Unknow": "3"})"},
      {V::record(texts({"7"})), field("RECORD"), R"({"Unknow": "7"})"},
      {V::record(texts({"v"})), field("STRUCT", {named("q\"n", "STRING")}), R"({"q\"n": "v"})"},
      {V::record({V::list({V::record(texts({"deep"}))})}),
       field("STRUCT", {{"inner", "RECORD", {named("leaf", "STRING")}, true}}), R"({"inner": [{"leaf": "deep"}]})"},
  };
  for (const auto& c : cases) {
    // Passes a null list when the schema has none, the same choice bigquery_cell makes, so both
    // checks expect one text.
    EXPECT_EQ(bigquery_render_value(c.value, c.field.type, c.field.has_fields ? &c.field.fields : nullptr), c.shown) << c.shown;
    // A nested cell becomes the Text of its rendering.
    EXPECT_EQ(bigquery_cell(c.value, c.field), Cell(c.shown)) << c.shown;
  }
  EXPECT_EQ(bigquery_escape_text("a\"b\\c"), "a\\\"b\\\\c");
}

TEST(BigQueryReplyCells, ArraysOfCellsAndRecordsReadFromTheReply) {
  // One array holds a text, a null and a record, so the three paths of value_of_json are read from
  // a single reply.
  auto parsed = json::parse_value(R"({"v":[{"v":"1"},{"v":null},{"v":{"f":[{"v":"x"}]}}]})");
  ASSERT_TRUE(parsed);
  const V value = value_of_json(*parsed->find("v"));
  ASSERT_EQ(value.kind, V::Kind::List);
  // The indexing below relies on this count, so a mismatch ends the test here.
  ASSERT_EQ(value.items.size(), 3u);
  EXPECT_EQ(value.items[1].kind, V::Kind::Null);
  EXPECT_EQ(value.items[2].kind, V::Kind::Record);
  // Without a schema the record's only item takes the placeholder name, while the null stays bare
  // even though the type is STRING.
  EXPECT_EQ(bigquery_render_value(value, "STRING", nullptr), R"(["1", null, {"Unknow": "x"}])");
}

TEST(BigQueryDataType, TheTypeNameInLowerCase) {
  EXPECT_EQ(bigquery_data_type("INTEGER"), "integer");
  EXPECT_EQ(bigquery_data_type("BIGNUMERIC"), "bignumeric");
}

}  // namespace
}  // namespace tessalune::bigquery

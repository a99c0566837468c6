// The widget configuration's JSON form: each table case runs through the three input forms
// (stored text, command-argument value, buffered content), then the writer's exact shapes and a
// round trip of random configurations.
#include "app/widget/config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::widget {
namespace {

// "ok " and what the read record writes back, or the error's display text.
template <class T>
std::string outcome(const Result<T, json::ReadError>& r) {
  if (!r) return r.error().display();
  // The branch is chosen at compile time because the two writers return different things: a whole
  // configuration's writer can refuse, while json::to_json yields text that is joined on directly.
  if constexpr (std::is_same_v<T, WidgetConfig>) {
    auto text = widget_config_to_json(*r);
    // The separate prefix keeps a refusal by the writer from being mistaken for an error of the
    // reader.
    return text ? "ok " + *text : "unwritable: " + text.error();
  } else {
    return "ok " + json::to_json(*r);
  }
}

// Form 0 reads T straight from the text; forms 1 and 2 first parse the whole input into a tree and
// then read T from that. The numbers are the indices of the arrays in check, so both places have
// to change together.
template <class T>
std::string run_form(int form, std::string_view input) {
  if (form == 0) return outcome(json::from_text<T>(input));
  // Both parsers have to yield a common type for this conditional, so the result no longer tells
  // which one made it. That is why form is tested again below to pick the matching reader.
  auto tree = form == 1 ? json::parse_value(input) : json::parse_content(input);
  // A parse failure is marked with its own prefix, so a mistyped input in a table shows up as such
  // and does not pass for the reading error the case expects.
  if (!tree) return "input is no JSON: " + tree.error().display();
  return form == 1 ? outcome(json::from_value<T>(*tree)) : outcome(json::from_content<T>(*tree));
}

// Expectations per form; an empty content expectation means "as the value form", "-" skips a
// form whose input cannot be that tree (a key met twice cannot be a value tree).
struct Case {
  // Owned, because several tables build their inputs by joining shared fragments.
  std::string input;
  // The expectations are views and own nothing. Some point into temporary strings from fmt_unknown
  // or fmt::format, which live until the end of the full check call; moving such a table into a
  // named variable would leave the views dangling.
  std::string_view text;
  std::string_view value;
  std::string_view content = {};
};

// T cannot be deduced from the cases, so each call names it. Expectations do not abort, so one run
// reports the mismatches of all cases and forms.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The fallback copies a skip mark too: a case with "-" for the value form and no content
    // expectation skips both. The repeated-key cases therefore spell out their content
    // expectation.
    const std::string_view content = c.content.empty() ? c.value : c.content;
    // The order text, value, content has to match the form numbers that run_form understands.
    const std::string_view expected[3] = {c.text, c.value, content};
    const char* names[3] = {"text", "value", "content"};
    for (int form = 0; form < 3; ++form) {
      if (expected[form] == "-") continue;
      // All cases of a table fail at this one line, so the form's name and the input are what
      // identify the failing case.
      EXPECT_EQ(run_form<T>(form, c.input), expected[form]) << names[form] << " form of " << c.input;
    }
  }
}

// The table record writes no members, so whatever its config held on input comes back as an empty
// object.
constexpr std::string_view table_ok = R"(ok {"type":"table","config":{}})";
constexpr std::string_view pie_ok = R"(ok {"type":"pie","config":{"nameKey":"n","dataKey":"d","startColorIndex":2}})";
// The order of the names is part of the expected message, so adding or reordering a kind changes
// this text.
constexpr std::string_view kinds = "expected one of `table`, `composed`, `pie`";

// The unknown-kind message, at a column of line 1 (0: no position).
std::string fmt_unknown(std::string_view name, int column) {
  std::string m = fmt::format("unknown variant `{}`, {}", name, kinds);
  if (column != 0) m += fmt::format(" at line 1 column {}", column);
  return m;
}

TEST(WidgetOptionsReading, TableKindTakesAnyObjectOrTheEmptyArray) {
  // A missing member is noticed at the closing brace, hence column 16 for the 16 characters of
  // {"type":"table"}. With a surplus array element the text reader stops at its first character,
  // such as the 1 in column 27, whereas a tree already knows its length and reports that.
  check<WidgetOptions>({
      {R"({"type":"table","config":{}})", table_ok, table_ok},
      {R"({"type":"table","config":{"rows":10,"x":[1,{"a":null}]}})", table_ok, table_ok},
      {R"({"type":"table","config":[]})", table_ok, table_ok},
      {R"({"config":{},"type":"table"})", table_ok, table_ok},
      // The table kind has a record too: its config is never optional.
      {R"({"type":"table"})", "missing field `config` at line 1 column 16", "missing field `config`"},
      {R"({"type":"table","config":null})", "invalid type: null, expected struct TableConfig at line 1 column 29",
       "invalid type: null, expected struct TableConfig"},
      {R"({"type":"table","config":"x"})", "invalid type: string \"x\", expected struct TableConfig at line 1 column 28",
       "invalid type: string \"x\", expected struct TableConfig"},
      // As an argument the config comes before the tag and is read from the buffer.
      {R"({"type":"table","config":[1]})", "trailing characters at line 1 column 27",
       "invalid length 1, expected 0 elements in sequence"},
      {R"(["table",[1]])", "trailing characters at line 1 column 11", "invalid length 1, expected fewer elements in array",
       "invalid length 1, expected 0 elements in sequence"},
  });
}

TEST(WidgetOptionsReading, TagAndConfigInEitherOrderAndTheirFaults) {
  // A repeated key is reported at the end of its second occurrence: in {"type":"pie","type" the
  // second key fills columns 15 to 20. In the buffered config {"nameKey":1} the offending 1 stands
  // in column 22, yet the error says 37, the closing brace of the outer object.
  check<WidgetOptions>({
      {R"({"config":{"nameKey":"n","dataKey":"d","startColorIndex":2},"x":0,"type":"pie"})", pie_ok, pie_ok},
      {R"({"type":{"pie":null},"config":{"nameKey":"n","dataKey":"d","startColorIndex":2}})", pie_ok, pie_ok},
      {"{}", "missing field `type` at line 1 column 2", "missing field `type`"},
      {R"({"config":{}})", "missing field `type` at line 1 column 13", "missing field `type`"},
      {R"({"type":"Pie","config":{}})", fmt_unknown("Pie", 13), fmt_unknown("Pie", 0)},
      // The tag is read before the absent config is noticed.
      {R"({"type":"chart"})", fmt_unknown("chart", 15), fmt_unknown("chart", 0)},
      {R"({"type":{"pie":1},"config":{}})", "invalid type: integer `1`, expected unit at line 1 column 16",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":5,"config":{}})", "expected value at line 1 column 9", "invalid type: integer `5`, expected string or map"},
      // A fault inside a buffered config points where the text reader stood when it came back.
      {R"({"config":{"nameKey":1},"type":"pie"})", "invalid type: integer `1`, expected a string at line 1 column 37",
       "invalid type: integer `1`, expected a string"},
      // Only text and content keep a repeated key.
      {R"({"type":"pie","type":"pie","config":{}})", "duplicate field `type` at line 1 column 20", "-", "duplicate field `type`"},
      {R"({"config":{},"config":{},"type":"table"})", "duplicate field `config` at line 1 column 21", "-",
       "duplicate field `config`"},
      {R"({"type":"table","config":{},"type":"table"})", "duplicate field `type` at line 1 column 34", "-",
       "duplicate field `type`"},
      {R"("table")", "invalid type: string \"table\", expected adjacently tagged enum WidgetOptions at line 1 column 7",
       "invalid type: string \"table\", expected adjacently tagged enum WidgetOptions"},
  });
}

TEST(WidgetOptionsReading, ArrayForm) {
  // The array form is positional, tag first and config second, and has exactly two elements. An
  // unknown tag is reported at its closing quote, column 6 in ["Pie",{}]. The refused map tag is
  // reported at column 1, because its opening brace in column 2 has not been consumed yet.
  check<WidgetOptions>({
      {R"(["pie",{"nameKey":"n","dataKey":"d","startColorIndex":2}])", pie_ok, pie_ok},
      {R"(["table",{}])", table_ok, table_ok},
      {"[]", "invalid length 0, expected adjacently tagged enum WidgetOptions at line 1 column 2",
       "invalid length 0, expected adjacently tagged enum WidgetOptions"},
      {R"(["pie"])", "invalid length 1, expected adjacently tagged enum WidgetOptions at line 1 column 7",
       "invalid length 1, expected adjacently tagged enum WidgetOptions"},
      {R"(["Pie",{}])", fmt_unknown("Pie", 6), fmt_unknown("Pie", 0)},
      // Unlike the object form's tag, the array's tag must be a plain string.
      {R"([{"pie":null},{}])", "invalid type: map, expected variant identifier at line 1 column 1",
       "invalid type: map, expected variant identifier"},
      {R"(["table",{},0])", "trailing characters at line 1 column 13", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
  });
}

TEST(ChartRecordReading, PieConfigOrderWidthsAndArrayLength) {
  // 65535 is the largest u16, so 65536 is refused as a value out of range, while 1.0 and "1" are
  // refused by type: nothing is converted, not even a float without a fraction. In
  // {"dataKey":null} the null fails at column 15, before the closing brace where the absent
  // nameKey would be noticed.
  check<PieChartConfig>({
      // Members in any order are written back in declaration order.
      {R"({"dataKey":"d","startColorIndex":3,"nameKey":"n"})", R"(ok {"nameKey":"n","dataKey":"d","startColorIndex":3})",
       R"(ok {"nameKey":"n","dataKey":"d","startColorIndex":3})"},
      {R"(["n","d",65535])", R"(ok {"nameKey":"n","dataKey":"d","startColorIndex":65535})",
       R"(ok {"nameKey":"n","dataKey":"d","startColorIndex":65535})"},
      {R"(["n","d",65536])", "invalid value: integer `65536`, expected u16 at line 1 column 14",
       "invalid value: integer `65536`, expected u16"},
      {R"(["n","d",-1])", "invalid value: integer `-1`, expected u16 at line 1 column 11",
       "invalid value: integer `-1`, expected u16"},
      {R"(["n","d",1.0])", "invalid type: floating point `1.0`, expected u16 at line 1 column 12",
       "invalid type: floating point `1.0`, expected u16"},
      {R"(["n","d","1"])", "invalid type: string \"1\", expected u16 at line 1 column 12",
       "invalid type: string \"1\", expected u16"},
      {R"(["n","d"])", "invalid length 2, expected struct PieChartConfig with 3 elements at line 1 column 9",
       "invalid length 2, expected struct PieChartConfig with 3 elements"},
      {R"(["n","d",1,2])", "trailing characters at line 1 column 12", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"startColorIndex":1})", "missing field `nameKey` at line 1 column 21", "missing field `nameKey`"},
      // A wrongly typed member is reported before a missing one.
      {R"({"dataKey":null})", "invalid type: null, expected a string at line 1 column 15",
       "invalid type: null, expected a string"},
  });
}

TEST(ChartRecordReading, ComposedConfigMembers) {
  // This fragment is 49 characters long, so after the opening brace the next member's comma stands
  // in column 51. The columns expected below build on that: "Horizontal" with its quotes fills
  // columns 61 to 72, and the error says 72. Editing the fragment shifts them all.
  const std::string axis = R"("axis":{"x":{"hidden":false},"y":{"hidden":true}})";
  const std::string lists = R"("bars":[],"lines":[],"areas":[])";
  // One expected output serves both the object form and the nested array form, which shows that
  // the input's form leaves no trace in the record.
  const std::string empty = R"(ok {"axis":{"x":{"hidden":false},"y":{"hidden":true}},"layout":"horizontal","categoryDataKey":"",)"
                            R"("bars":[],"lines":[],"areas":[]})";
  // When several members are absent, the one declared first is named: the third case lacks both
  // layout and bars, and the message speaks of layout. An absent list is an error and does not
  // become an empty one, and null is no substitute either.
  check<ComposedChartConfig>({
      {"{" + axis + R"(,"layout":"horizontal","categoryDataKey":"",)" + lists + "}", empty, empty},
      {R"([[[false],[true]],"horizontal","",[],[],[]])", empty, empty},
      {"{" + axis + R"(,"categoryDataKey":"c","lines":[],"areas":[]})", "missing field `layout` at line 1 column 95",
       "missing field `layout`"},
      {"{" + axis + R"(,"layout":"vertical","categoryDataKey":"","lines":[],"areas":[]})",
       "missing field `bars` at line 1 column 114", "missing field `bars`"},
      {"{" + axis + R"(,"layout":"vertical","categoryDataKey":"","bars":null,"lines":[],"areas":[]})",
       "invalid type: null, expected a sequence at line 1 column 103", "invalid type: null, expected a sequence"},
      {"{" + axis + R"(,"layout":"vertical","categoryDataKey":"","bars":[5],"lines":[],"areas":[]})",
       "invalid type: integer `5`, expected struct BarItem at line 1 column 101",
       "invalid type: integer `5`, expected struct BarItem"},
      {"{" + axis + R"(,"layout":"Horizontal","categoryDataKey":"",)" + lists + "}",
       "unknown variant `Horizontal`, expected `horizontal` or `vertical` at line 1 column 72",
       "unknown variant `Horizontal`, expected `horizontal` or `vertical`"},
  });
}

TEST(ChartRecordReading, NamedValuesInTheirForms) {
  // The names are listed in full and in order, so a new curve type has to be added here and in the
  // same constant of the series test.
  const std::string_view curves = "expected one of `bump`, `linear`, `monotone`, `step`, `stepBefore`, `stepAfter`";
  // A named value is a string or an object with that name as its one key and null as its value.
  // Given two keys, the text reader expects the closing brace after the first null and stops at
  // the comma in column 19, while the tree forms reject the map for its number of keys.
  check<ChartLayout>({
      {R"("vertical")", R"(ok "vertical")", R"(ok "vertical")"},
      {R"({"vertical":null})", R"(ok "vertical")", R"(ok "vertical")"},
      // An empty object stands for null only in buffered content.
      {R"({"vertical":{}})", "invalid type: map, expected unit at line 1 column 12", "invalid type: map, expected unit",
       R"(ok "vertical")"},
      {R"({"vertical":1})", "invalid type: integer `1`, expected unit at line 1 column 13",
       "invalid type: integer `1`, expected unit"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {R"({"horizontal":null,"vertical":null})", "expected value at line 1 column 19",
       "invalid value: map, expected map with a single key"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {R"("Vertical")", "unknown variant `Vertical`, expected `horizontal` or `vertical` at line 1 column 10",
       "unknown variant `Vertical`, expected `horizontal` or `vertical`"},
  });
  // Names are matched exactly: neither the lower-case "stepbefore" nor the underscored
  // "step_before" is taken for "stepBefore".
  check<CurveType>({
      {R"("stepBefore")", R"(ok "stepBefore")", R"(ok "stepBefore")"},
      {R"({"stepAfter":null})", R"(ok "stepAfter")", R"(ok "stepAfter")"},
      {R"("stepbefore")", fmt::format("unknown variant `stepbefore`, {} at line 1 column 12", curves),
       fmt::format("unknown variant `stepbefore`, {}", curves)},
      {R"("step_before")", fmt::format("unknown variant `step_before`, {} at line 1 column 13", curves),
       fmt::format("unknown variant `step_before`, {}", curves)},
      {R"({"step":{}})", "invalid type: map, expected unit at line 1 column 8", "invalid type: map, expected unit",
       R"(ok "step")"},
      {R"({"step":null,"bump":null})", "expected value at line 1 column 13",
       "invalid value: map, expected map with a single key"},
      {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
  });
}

TEST(ChartRecordReading, AxisRecords) {
  // The object form, the array form and a mixture of both inside one record all lead to this text.
  const std::string_view same = R"(ok {"x":{"hidden":false},"y":{"hidden":true}})";
  // A nested record reports its own missing member at its own closing brace: {"x":{} ends in
  // column 7, and the equally empty y is never reached. Numbers and strings are not converted to
  // booleans, so 0 and "true" both fail.
  check<Axis>({
      {R"({"x":{"hidden":false},"y":{"hidden":true}})", same, same},
      {R"([[false],[true]])", same, same},
      {R"({"x":[false],"y":{"hidden":true}})", same, same},
      {R"({"x":{"hidden":true}})", "missing field `y` at line 1 column 21", "missing field `y`"},
      {"{}", "missing field `x` at line 1 column 2", "missing field `x`"},
      {R"({"x":{},"y":{}})", "missing field `hidden` at line 1 column 7", "missing field `hidden`"},
      {R"({"x":{"hidden":"true"},"y":{"hidden":true}})", "invalid type: string \"true\", expected a boolean at line 1 column 21",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"x":{"hidden":0},"y":{"hidden":true}})", "invalid type: integer `0`, expected a boolean at line 1 column 16",
       "invalid type: integer `0`, expected a boolean"},
      {R"([{"hidden":false}])", "invalid length 1, expected struct Axis with 2 elements at line 1 column 18",
       "invalid length 1, expected struct Axis with 2 elements"},
  });
  // A record with a single member still needs its array brackets, and the message counts in the
  // singular, "1 element".
  check<AxisOptions>({
      {"[true]", R"(ok {"hidden":true})", R"(ok {"hidden":true})"},
      {"[]", "invalid length 0, expected struct AxisOptions with 1 element at line 1 column 2",
       "invalid length 0, expected struct AxisOptions with 1 element"},
      {"[true,false]", "trailing characters at line 1 column 7", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected 1 element in sequence"},
      {R"({"hidden":true,"hidden":false})", "duplicate field `hidden` at line 1 column 23", "-", "duplicate field `hidden`"},
  });
}

TEST(ChartRecordReading, SeriesLists) {
  // A refused object or array is reported before its opening bracket is consumed, which gives {}
  // column 0; a refused null is reported at its last character, column 4. The u32 limit is tested
  // on both sides: 4294967295 is read and 4294967296 fails.
  check<std::vector<BarItem>>({
      // Object and array form may be mixed within one list.
      {R"([{"dataKey":"total","barSize":24,"fill":"x"},["total",24,"x"]])",
       R"(ok [{"dataKey":"total","barSize":24,"fill":"x"},{"dataKey":"total","barSize":24,"fill":"x"}])",
       R"(ok [{"dataKey":"total","barSize":24,"fill":"x"},{"dataKey":"total","barSize":24,"fill":"x"}])"},
      {"[]", "ok []", "ok []"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4", "invalid type: null, expected a sequence"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0", "invalid type: map, expected a sequence"},
      {R"([["a",4294967295,""]])", R"(ok [{"dataKey":"a","barSize":4294967295,"fill":""}])",
       R"(ok [{"dataKey":"a","barSize":4294967295,"fill":""}])"},
      {R"([["a",4294967296,""]])", "invalid value: integer `4294967296`, expected u32 at line 1 column 16",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([["a",-1,""]])", "invalid value: integer `-1`, expected u32 at line 1 column 8",
       "invalid value: integer `-1`, expected u32"},
      {R"([["a",24.0,""]])", "invalid type: floating point `24.0`, expected u32 at line 1 column 10",
       "invalid type: floating point `24.0`, expected u32"},
      {R"([["a",12.5,""]])", "invalid type: floating point `12.5`, expected u32 at line 1 column 10",
       "invalid type: floating point `12.5`, expected u32"},
      {R"([{"dataKey":"total","fill":"x"}])", "missing field `barSize` at line 1 column 31", "missing field `barSize`"},
      // Keys keep their case: "datakey" is unknown and skipped.
      {R"([{"datakey":"a","barSize":1,"fill":"x"}])", "missing field `dataKey` at line 1 column 39", "missing field `dataKey`"},
      {"[{}]", "missing field `dataKey` at line 1 column 3", "missing field `dataKey`"},
      {R"([["total",24]])", "invalid length 2, expected struct BarItem with 3 elements at line 1 column 13",
       "invalid length 2, expected struct BarItem with 3 elements"},
      {"[[]]", "invalid length 0, expected struct BarItem with 3 elements at line 1 column 3",
       "invalid length 0, expected struct BarItem with 3 elements"},
      {R"([{"dataKey":"a","dataKey":"b","barSize":1,"fill":"x"}])", "duplicate field `dataKey` at line 1 column 25", "-",
       "duplicate field `dataKey`"},
      // The second of three elements fails the whole list.
      {R"([["a",1,"x"],["b","1","x"],["c",1,"x"]])", "invalid type: string \"1\", expected u32 at line 1 column 21",
       "invalid type: string \"1\", expected u32"},
  });
  const std::string_view curves = "expected one of `bump`, `linear`, `monotone`, `step`, `stepBefore`, `stepAfter`";
  // The curve is accepted in its object form inside an array record too, but is written back as
  // the plain string.
  check<LineItem>({
      {R"({"dataKey":"v","stroke":"x","type":"monotone"})", R"(ok {"dataKey":"v","stroke":"x","type":"monotone"})",
       R"(ok {"dataKey":"v","stroke":"x","type":"monotone"})"},
      {R"(["v","x",{"stepAfter":null}])", R"(ok {"dataKey":"v","stroke":"x","type":"stepAfter"})",
       R"(ok {"dataKey":"v","stroke":"x","type":"stepAfter"})"},
      {R"(["v","x","Monotone"])", fmt::format("unknown variant `Monotone`, {} at line 1 column 19", curves),
       fmt::format("unknown variant `Monotone`, {}", curves)},
  });
  // Where a named value is wanted, null is refused at its first character, column 34, and not at
  // its last as for a plain string member. The reader has not consumed it when it finds that
  // neither a quote nor a brace follows.
  check<AreaItem>({
      {R"({"dataKey":"v","fill":"x"})", "missing field `type` at line 1 column 26", "missing field `type`"},
      {R"({"dataKey":"v","fill":"x","type":null})", "expected value at line 1 column 34",
       "invalid type: null, expected string or map"},
  });
}

TEST(WidgetConfigReading, WholeConfigurations) {
  const std::string_view pie =
      R"(ok {"name":"n","source":"select 1","interval":20,"options":{"type":"pie","config":{"nameKey":"a","dataKey":"b","startColorIndex":7}}})";
  // These cases join the parts tested above: array forms at several depths, a config ahead of its
  // tag, and an unknown member whose nested content is skipped. The interval is a u32 and shares
  // the limit 4294967295; one more is refused at its last digit, column 46.
  check<WidgetConfig>({
      {R"({"options":{"config":["a","b",7],"type":"pie"},"interval":20,"source":"select 1","name":"n","extra":{"deep":[1]}})",
       pie, pie},
      {R"(["n","select 1",20,["pie",["a","b",7]]])", pie, pie},
      {R"({"name":"","source":"","interval":0,"options":{"type":"table","config":{}}})",
       R"(ok {"name":"","source":"","interval":0,"options":{"type":"table","config":{}}})",
       R"(ok {"name":"","source":"","interval":0,"options":{"type":"table","config":{}}})"},
      {R"({"name":"n","source":"s","interval":4294967295,"options":["table",{}]})",
       R"(ok {"name":"n","source":"s","interval":4294967295,"options":{"type":"table","config":{}}})",
       R"(ok {"name":"n","source":"s","interval":4294967295,"options":{"type":"table","config":{}}})"},
      {R"({"name":"n","source":"s","interval":4294967296,"options":["table",{}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 46",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"n","source":"s","options":["table",{}]})", "missing field `interval` at line 1 column 48",
       "missing field `interval`"},
      {R"({"name":null,"source":"s","interval":1,"options":["table",{}]})",
       "invalid type: null, expected a string at line 1 column 12", "invalid type: null, expected a string"},
      {R"({"name":"n","source":"s","interval":1})", "missing field `options` at line 1 column 38", "missing field `options`"},
      {R"(["n","s",1])", "invalid length 3, expected struct WidgetConfig with 4 elements at line 1 column 11",
       "invalid length 3, expected struct WidgetConfig with 4 elements"},
      {"5", "invalid type: integer `5`, expected struct WidgetConfig at line 1 column 1",
       "invalid type: integer `5`, expected struct WidgetConfig"},
  });
}

TEST(WidgetConfigReading, StoredTextEndsAfterOneValueAndNestsBoundedly) {
  const std::string table = R"({"name":"n","source":"s","interval":1,"options":{"type":"table","config":{}}})";
  // Whitespace around the value, line breaks included, is not counted as further content.
  EXPECT_TRUE(read_widget_config_text(table + "\n\t \r\n"));
  EXPECT_TRUE(read_widget_config_text(" \n" + table));
  // The leftover brace is the first character after the line break, so this also checks that the
  // line number advances and the column starts anew.
  EXPECT_EQ(read_widget_config_text(table + "\n{}").error().display(), "trailing characters at line 2 column 1");
  // Nothing has been consumed yet, hence column 0.
  EXPECT_EQ(read_widget_config_text("").error().display(), "EOF while parsing a value at line 1 column 0");
  // The first 40 characters end in "o, the start of the key "options", so the text breaks off
  // inside a string.
  EXPECT_EQ(read_widget_config_text(table.substr(0, 40)).error().display(), "EOF while parsing a string at line 1 column 40");
  // A buffered config nested past the limit is refused, not walked down the stack.
  const std::string deep = R"({"name":"n","source":"s","interval":1,"options":{"config":)" + std::string(200, '[') +
                           std::string(200, ']') + R"(,"type":"table"}})";
  auto r = read_widget_config_text(deep);
  // This has to stop the test on success, since the next line reads the error.
  ASSERT_FALSE(r);
  // Only the message is compared, so the position at which the limit strikes is left open.
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(WidgetConfigReading, EntryPointsPerFormAgree) {
  // The text deliberately mixes forms, with arrays for records and an object for the layout, so
  // that the three readers have to agree on more than the shape the writer produces.
  const std::string text =
      R"({"name":"n","source":"s","interval":5,"options":{"type":"composed","config":{"axis":[[true],[false]],)"
      R"("layout":{"vertical":null},"categoryDataKey":"c","bars":[["b",2,"#fff"]],"lines":[],"areas":[["a","red","step"]]}}})";
  auto from_text = read_widget_config_text(text);
  ASSERT_TRUE(from_text) << from_text.error().display();
  auto value = json::parse_value(text);
  auto content = json::parse_content(text);
  // Both trees are dereferenced below, so a failed parse has to end the test here.
  ASSERT_TRUE(value && content);
  EXPECT_EQ(read_widget_config_value(*value).value(), *from_text);
  EXPECT_EQ(read_widget_config_content(*content).value(), *from_text);
  // Agreement alone would also hold if all three readers made the same mistake, so some members
  // are checked against fixed values. std::get throws if the options hold another kind.
  const auto& chart = std::get<ComposedChartConfig>(from_text->options);
  EXPECT_EQ(chart.layout, ChartLayout::vertical);
  EXPECT_TRUE(chart.axis.x.hidden);
  EXPECT_EQ(chart.areas.at(0).type, CurveType::step);
}

// ---- the writer ---------------------------------------------------------------------------

TEST(WidgetConfigWriting, CompactMembersInDeclarationOrder) {
  // The quote and the line break test escaping in two different members; the expected raw string
  // shows them as a backslash followed by a quote or an n.
  WidgetConfig pie{"Sales \"EU\"", "select\n1", 30, PieChartConfig{"region", "total", 2}};
  EXPECT_EQ(widget_config_to_json(pie).value(),
            R"({"name":"Sales \"EU\"","source":"select\n1","interval":30,"options":{"type":"pie","config":)"
            R"({"nameKey":"region","dataKey":"total","startColorIndex":2}}})");

  // The layout and the areas are left unset, so the expected text also pins the defaults:
  // horizontal, and an empty list that is still written as [].
  ComposedChartConfig chart;
  chart.axis = {{false}, {true}};
  chart.category_data_key = "day";
  chart.bars = {{"sold", 20, "#8884d8"}};
  chart.lines = {{"avg", "#82ca9d", CurveType::monotone}};
  WidgetConfig composed{"w", "", 0, chart};
  EXPECT_EQ(widget_config_to_json(composed).value(),
            R"({"name":"w","source":"","interval":0,"options":{"type":"composed","config":{"axis":{"x":{"hidden":false},)"
            R"("y":{"hidden":true}},"layout":"horizontal","categoryDataKey":"day","bars":[{"dataKey":"sold",)"
            R"("barSize":20,"fill":"#8884d8"}],"lines":[{"dataKey":"avg","stroke":"#82ca9d","type":"monotone"}],)"
            R"("areas":[]}}})");

  // A default configuration is complete and writable, and its options are of the table kind.
  EXPECT_EQ(widget_config_to_json(WidgetConfig{}).value(),
            R"({"name":"","source":"","interval":0,"options":{"type":"table","config":{}}})");
}

TEST(WidgetConfigWriting, TextThatIsNotUtf8IsRefusedNotWrittenAsUnreadableJson) {
  // The output starts with known content, so the check after the refusal can tell an untouched
  // string from a cleared or partly written one.
  std::string out = "kept";
  // The index counts bytes within the refused member: b, a and d take 0 to 2, so the invalid byte
  // is at 3.
  EXPECT_EQ(write_widget_config(WidgetConfig{"bad\xff", "", 0, TableConfig{}}, out).error(),
            "text of `name` is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(out, "kept");

  ComposedChartConfig chart;
  // The byte c3 opens a two-byte sequence that never continues, so the message says incomplete and
  // not invalid. It sits in the second line item, which shows that list elements past the first
  // are checked as well.
  chart.lines = {{"ok", "ok"}, {"ok", "\xc3"}};
  EXPECT_EQ(widget_config_to_json(WidgetConfig{"", "", 0, chart}).error(),
            "text of `stroke` is not valid UTF-8: incomplete utf-8 byte sequence from index 0");
  // These three bytes have the shape of a valid sequence but encode the surrogate U+D800, which
  // UTF-8 forbids. A check of lead and continuation bytes alone would let them through.
  EXPECT_FALSE(widget_config_to_json(WidgetConfig{"", "", 0, PieChartConfig{"", "\xed\xa0\x80", 0}}));
}

// ---- round trip -----------------------------------------------------------------------------

class RandomConfigs {
 public:
  // A fixed seed repeats the same sequence of draws with one standard library. The engine is
  // specified exactly but the distributions are not, so another library may build different
  // configurations from the same seed.
  explicit RandomConfigs(std::uint32_t seed) : rng_(seed) {}

  WidgetConfig config() {
    // Braces evaluate their elements from left to right, which keeps the order of draws fixed; as
    // function arguments the order would be unspecified. The options start as a table, so case 0
    // below has nothing left to do.
    WidgetConfig c{text(), text(), number<std::uint32_t>(), TableConfig{}};
    switch (pick(3)) {
      case 0: break;
      case 1: c.options = composed(); break;
      // The number is drawn as 16 bits because startColorIndex is a u16; a wider draw would not
      // fit the member.
      default: c.options = PieChartConfig{text(), text(), number<std::uint16_t>()}; break;
    }
    return c;
  }

 private:
  ComposedChartConfig composed() {
    ComposedChartConfig c;
    c.axis = {{pick(2) == 1}, {pick(2) == 1}};
    // The cast relies on the layouts having the values 0 and 1. A further layout would not be
    // drawn until the bound is raised.
    c.layout = static_cast<ChartLayout>(pick(2));
    c.category_data_key = text();
    // Each list gets zero to three items, so empty lists take part in the round trip.
    for (auto n = pick(4); n > 0; --n) c.bars.push_back({text(), number<std::uint32_t>(), text()});
    for (auto n = pick(4); n > 0; --n) c.lines.push_back({text(), text(), curve()});
    for (auto n = pick(4); n > 0; --n) c.areas.push_back({text(), text(), curve()});
    return c;
  }
  // Draws 0 to 5 for the six curve types, so the bound has to follow when one is added.
  CurveType curve() { return static_cast<CurveType>(pick(6)); }

  // Returns a value from 0 to n - 1, both included. n must be at least 1, because 0 - 1 wraps
  // round to the largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Edge values as often as ordinary ones.
  template <class T>
  T number() {
    // Two of the four outcomes are the limits 0 and the maximum, which a uniform draw over 32 bits
    // would almost never hit. T has to be a type the standard distribution supports, which
    // excludes 8-bit integers.
    switch (pick(4)) {
      case 0: return 0;
      case 1: return std::numeric_limits<T>::max();
      default: return std::uniform_int_distribution<T>(0, std::numeric_limits<T>::max())(rng_);
    }
  }

  // Texts mixing what the writer must escape with multi-byte characters.
  std::string text() {
    // Every piece is a complete character or word, so any concatenation stays valid UTF-8; a lone
    // byte here would make the writer refuse the text and fail the round trip. The NUL is built
    // with a length because a literal converted to std::string would end at it and give an empty
    // piece.
    static const std::vector<std::string> pieces = {"a",    "Z",    " ", "\"", "\\", "/", "\n", "\t", std::string(1, '\0'),
                                                    "\x1f", "\x7f", "é", "€",  "😀",  "{", "}",  "[",  ",",
                                                    ":",    "null"};
    std::string out;
    // Joins zero to seven pieces, so the empty text occurs as well.
    for (auto n = pick(8); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  }

  // Every draw advances this one engine, so adding or moving a draw anywhere in the class changes
  // all configurations that follow.
  std::mt19937 rng_;
};

TEST(WidgetConfigRoundTrip, RandomConfigurationsReadBackEqualInEveryForm) {
  RandomConfigs gen(20240615);
  // One generator serves all 500 rounds; creating it inside the loop would repeat the same
  // configuration each time.
  for (int i = 0; i < 500; ++i) {
    const WidgetConfig original = gen.config();
    auto text = widget_config_to_json(original);
    // The assertions guard the dereferences that follow and end the test at the first
    // configuration that cannot be written or read. The plain expectations let the remaining
    // rounds run.
    ASSERT_TRUE(text) << text.error();
    auto from_text = read_widget_config_text(*text);
    ASSERT_TRUE(from_text) << from_text.error().display() << " reading " << *text;
    // Compares whole records, and prints the JSON on failure because the random configuration is
    // otherwise hard to recover.
    EXPECT_EQ(*from_text, original) << *text;
    // The trees are parsed from the written text and not built from the record, so the value and
    // content readers are tested on exactly what would be stored.
    auto value = json::parse_value(*text);
    auto content = json::parse_content(*text);
    ASSERT_TRUE(value && content) << *text;
    EXPECT_EQ(read_widget_config_value(*value).value(), original) << *text;
    EXPECT_EQ(read_widget_config_content(*content).value(), original) << *text;
    // Writing what was read gives the same text: the stored form is a fixed point.
    EXPECT_EQ(widget_config_to_json(*from_text).value(), *text);
  }
}

}  // namespace
}  // namespace tessalune::widget

// The rqlite reply readers and cell conversion, and the fuzz corpus replayed through the
// fuzz entry point.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "rqlite/fuzz/reply_entry.hpp"
#include "rqlite/reply.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"

namespace tessalune::rqlite {
namespace {

TEST(RqliteReply, ReadsResultsInObjectAndArrayForm) {
  auto object = read_rqlite_results(
      R"([{"columns": ["id", "name"], "types": ["integer", "text"], "values": [[1, "a"], [2, null]], "time": 0.0005}])");
  ASSERT_TRUE(object) << object.error().display();
  ASSERT_EQ(object->size(), 1u);
  const auto& r = object->front();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(r.types, (std::vector<std::string>{"integer", "text"}));
  ASSERT_TRUE(r.values);
  EXPECT_EQ(r.values->size(), 2u);
  EXPECT_FALSE(r.rows_affected);
  EXPECT_FLOAT_EQ(*r.time, 0.0005f);

  // The array form is read by position: error null, columns, types, values, rows_affected null,
  // time 0.5. Absent members need a null to hold their place.
  auto array = read_rqlite_results(R"([[null, ["id"], ["integer"], [[7]], null, 0.5]])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(array->front().columns, (std::vector<std::string>{"id"}));
  EXPECT_FLOAT_EQ(*array->front().time, 0.5f);

  // The first result spells out each member as null and the second omits them; both must come out
  // the same.
  auto nulls = read_rqlite_results(
      R"([{"error": null, "columns": null, "types": null, "values": null, "rows_affected": null, "time": null}, {}])");
  ASSERT_TRUE(nulls);
  for (const auto& each : *nulls)
    EXPECT_TRUE(!each.error && !each.columns && !each.types && !each.values && !each.rows_affected && !each.time);
  auto empty = read_rqlite_results("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(RqliteReply, RefusesMalformedDocumentsWithTheReaderText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The duplicate is refused although its second value is null. Five elements are refused although
  // the missing sixth, the time, is optional: leaving a member out works in the object form alone.
  // The two u64 rows cover a negative number and a fraction.
  const Case cases[] = {
      {R"([{"types": ["text"], "types": null}])", "duplicate field `types`"},
      {R"([[null, ["id"], ["integer"], [[7]], null]])", "invalid length 5, expected struct RqliteResult with 6 elements"},
      {R"([{"rows_affected": -1}])", "u64"},
      {R"([{"rows_affected": 1.5}])", "u64"},
      {R"([{"time": nul}])", "expected ident"},
      {R"({"results": 1})", "a sequence"},
  };
  for (const auto& c : cases) {
    // A text starting with a brace goes to the body reader, whose error is wrapped so that both
    // branches have one type. Taking error() directly relies on such a text being refused.
    auto read = std::string(c.text).starts_with("{")
                    ? Result<std::vector<RqliteResult>, json::ReadError>(Unexpected(read_rqlite_body(c.text).error()))
                    : read_rqlite_results(c.text);
    ASSERT_FALSE(read) << c.text;
    // A substring search, because the reader's message carries more around these words, such as
    // the line and column.
    EXPECT_NE(read.error().display().find(c.error), std::string::npos) << c.text << ": " << read.error().display();
  }
  auto missing = read_rqlite_sqlite3("{}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `version`"), std::string::npos);
  auto short_array = read_rqlite_sqlite3("[]");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().display().find("invalid length 0, expected struct Sqlite3 with 1 element"), std::string::npos);

  // A whole number without a decimal point is accepted for the float member.
  auto time = read_rqlite_results(R"([{"time": 2}])");
  ASSERT_TRUE(time);
  EXPECT_FLOAT_EQ(*time->front().time, 2.0f);
}

TEST(RqliteReply, ReadsTheStatusDocument) {
  // "node", "commit", "dir" and "fk" belong to no record and sit at different depths, so unknown
  // members must be skipped inside nested records too.
  auto status = read_rqlite_status(R"({"node": {"uptime": "1s"}, "build": {"version": "v8.36.2", "commit": "x"},
                                       "store": {"dir": "/d", "sqlite3": {"version": "3.46.1", "fk": false}}})");
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(status->build.version, "v8.36.2");
  EXPECT_EQ(status->store.sqlite3.version, "3.46.1");
  // Without "store" the document is refused as a whole, even though the build version could be
  // read.
  EXPECT_FALSE(read_rqlite_status(R"({"build": {"version": "v8"}})"));
}

// Dereferences the parse result unchecked, so it takes valid JSON only.
json::Value parsed(const char* text) { return *json::parse_value(text); }

TEST(RqliteReply, ConvertsCellsByTheirJsonKind) {
  using Cells = std::vector<std::pair<const char*, CellValue>>;
  // The two large integers are the top of the signed range (2^63-1) and of the unsigned one
  // (2^64-1). 2.0 and 1e2 are whole in value but must stay floating point because of how they are
  // written. An empty array is an empty blob, not a fault.
  const Cells good{
      {"null", CellNull{}},
      {"true", true},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"-5", std::int64_t{-5}},
      {"2.0", 2.0},
      {"1e2", 100.0},
      {R"("x")", std::string("x")},
      {"[0, 255]", CellBlob{{0, 255}}},
      {"[]", CellBlob{}},
  };
  for (const auto& [text, cell] : good) {
    auto converted = rqlite_json_to_value(parsed(text));
    ASSERT_TRUE(converted) << text;
    EXPECT_EQ(*converted, cell) << text;
  }
  // One text for each way an element can miss being a byte: too large, a fraction, negative, not a
  // number.
  for (const char* text : {"[256]", "[1.5]", "[-1]", R"(["a"])"})
    EXPECT_EQ(rqlite_json_to_value(parsed(text)).error().display(), "Response: Invalid 'blob' value.") << text;
  EXPECT_EQ(rqlite_json_to_value(parsed(R"({"a": 1})")).error().display(), "Response: Unsupported 'object' value.");
}

// What the readers make of a seed: each result's columns, rows (converted) or error, the body
// envelope and the status document's versions.
std::string describe(std::string_view text) {
  using testsupport::outcome;
  const auto refused = [](const json::ReadError& e) { return e.display(); };
  const auto results = outcome(
      read_rqlite_results(text),
      [](const std::vector<RqliteResult>& read) {
        std::string out = std::to_string(read.size());
        for (const auto& r : read) {
          // A failed statement is shown by its error alone; its columns and rows are not looked
          // at.
          if (r.error) {
            out += " [error " + *r.error + "]";
            continue;
          }
          // A cell that does not convert puts its error text where the row count would stand, so a
          // seed's expectation also covers the conversion.
          auto rows = rqlite_rows(r.values);
          out += fmt::format(" [{} columns, {}]", r.columns ? r.columns->size() : 0,
                             rows ? std::to_string(rows->size()) + " rows" : rows.error().display());
        }
        return out;
      },
      refused);
  const auto body = outcome(
      read_rqlite_body(text), [](const RqliteBody& b) { return std::to_string(b.results.size()); }, refused);
  const auto status = outcome(
      read_rqlite_status(text), [](const RqliteStatus& st) { return st.build.version + " / " + st.store.sqlite3.version; },
      refused);
  // Each seed goes through all three readers, so a seed written for one of them also pins how the
  // other two refuse it.
  return fmt::format("results {}; body {}; status {}", results, body, status);
}

TEST(RqliteReply, ReplaysTheFuzzCorpusAsEachSeedExpects) {
  // The expected texts must match what describe builds. For "results-error-first" that is 2
  // results: the first printed as its error, the second with neither columns nor values and so "[0
  // columns, 0 rows]".
  testsupport::replay_corpus(
      testsupport::in_build_tree(RQLITE_FUZZ_CORPUS), &fuzz::reply_one_input, describe,
      {
          {"body-cells",
           R"~(results refused invalid type: map, expected a sequence at line 1 column 0; body ok 1; status refused missing field `build` at line 1 column 81)~"},
          {"results-array-form",
           R"~(results ok 1 [1 columns, 1 rows]; body refused invalid type: null, expected struct RqliteResult at line 1 column 6; status refused invalid type: null, expected a string at line 1 column 6)~"},
          {"results-bad-ident",
           R"~(results refused expected ident at line 1 column 14; body refused invalid type: map, expected a sequence at line 1 column 1; status refused expected ident at line 1 column 14)~"},
          {"results-duplicate",
           R"~(results refused duplicate field `types` at line 1 column 28; body refused invalid type: map, expected a sequence at line 1 column 1; status refused missing field `version` at line 1 column 35)~"},
          {"results-error-first",
           R"~(results ok 2 [error no such table: t] [0 columns, 0 rows]; body refused invalid type: map, expected a sequence at line 1 column 1; status refused missing field `version` at line 1 column 29)~"},
          {"results-object",
           R"~(results ok 1 [2 columns, 2 rows]; body refused invalid type: map, expected a sequence at line 1 column 1; status refused missing field `version` at line 1 column 107)~"},
          {"status",
           R"~(results refused invalid type: map, expected a sequence at line 1 column 0; body refused missing field `results` at line 1 column 82; status ok v8.36.2 / 3.46.1)~"},
      });
  // A hundred thousand opening brackets that are never closed: the readers have to refuse this
  // without running out of stack. Nothing is compared, because returning from the call is the
  // check; a crash or an abort would end the test program.
  const std::string deep = "[{\"values\":[[" + std::string(100000, '[') + "]]}]";
  fuzz::reply_one_input(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size());
}

}  // namespace
}  // namespace tessalune::rqlite

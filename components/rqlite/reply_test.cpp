// The rqlite reply readers and cell conversion, and the fuzz corpus replayed through the
// fuzz entry point.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "rqlite/fuzz/reply_entry.hpp"
#include "rqlite/reply.hpp"
#include "testsupport/build_tree.hpp"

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

  auto array = read_rqlite_results(R"([[null, ["id"], ["integer"], [[7]], null, 0.5]])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(array->front().columns, (std::vector<std::string>{"id"}));
  EXPECT_FLOAT_EQ(*array->front().time, 0.5f);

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
  const Case cases[] = {
      {R"([{"types": ["text"], "types": null}])", "duplicate field `types`"},
      {R"([[null, ["id"], ["integer"], [[7]], null]])", "invalid length 5, expected struct RqliteResult with 6 elements"},
      {R"([{"rows_affected": -1}])", "u64"},
      {R"([{"rows_affected": 1.5}])", "u64"},
      {R"([{"time": nul}])", "expected ident"},
      {R"({"results": 1})", "a sequence"},
  };
  for (const auto& c : cases) {
    auto read = std::string(c.text).starts_with("{")
                    ? Result<std::vector<RqliteResult>, json::ReadError>(Unexpected(read_rqlite_body(c.text).error()))
                    : read_rqlite_results(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().display().find(c.error), std::string::npos) << c.text << ": " << read.error().display();
  }
  auto missing = read_rqlite_sqlite3("{}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `version`"), std::string::npos);
  auto short_array = read_rqlite_sqlite3("[]");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().display().find("invalid length 0, expected struct Sqlite3 with 1 element"), std::string::npos);

  auto time = read_rqlite_results(R"([{"time": 2}])");
  ASSERT_TRUE(time);
  EXPECT_FLOAT_EQ(*time->front().time, 2.0f);
}

TEST(RqliteReply, ReadsTheStatusDocument) {
  auto status = read_rqlite_status(R"({"node": {"uptime": "1s"}, "build": {"version": "v8.36.2", "commit": "x"},
                                       "store": {"dir": "/d", "sqlite3": {"version": "3.46.1", "fk": false}}})");
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(status->build.version, "v8.36.2");
  EXPECT_EQ(status->store.sqlite3.version, "3.46.1");
  EXPECT_FALSE(read_rqlite_status(R"({"build": {"version": "v8"}})"));
}

json::Value parsed(const char* text) { return *json::parse_value(text); }

TEST(RqliteReply, ConvertsCellsByTheirJsonKind) {
  using Cells = std::vector<std::pair<const char*, CellValue>>;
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
  for (const char* text : {"[256]", "[1.5]", "[-1]", R"(["a"])"})
    EXPECT_EQ(rqlite_json_to_value(parsed(text)).error().display(), "Response: Invalid 'blob' value.") << text;
  EXPECT_EQ(rqlite_json_to_value(parsed(R"({"a": 1})")).error().display(), "Response: Unsupported 'object' value.");
}

TEST(RqliteReply, ReplaysTheFuzzCorpus) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(RQLITE_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::reply_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++files;
  }
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
  const std::string deep = "[{\"values\":[[" + std::string(100000, '[') + "]]}]";
  fuzz::reply_one_input(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size());
}

}  // namespace
}  // namespace tessalune::rqlite

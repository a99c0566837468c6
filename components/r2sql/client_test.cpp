// The R2 SQL client against a scripted service on loopback: the request, the conversion of the
// schema and object rows, the error texts, and the reply readers' rules.
#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <fmt/format.h>

#include "httptest/server.hpp"
#include "json/value.hpp"
#include "r2sql/client.hpp"
#include "r2sql/fuzz/reply_entry.hpp"
#include "r2sql/reply.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"
#include "testsupport/run.hpp"

namespace tessalune::r2sql {
namespace {

using httptest::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so the queued replies and the recorded requests
// start empty each time.
class R2SqlClient_ : public ::testing::Test {
 protected:
  R2SqlClient client(std::string account = "abc", std::string bucket = "b1") {
    auto url = server.url("/");
    // The client puts "/api/..." straight after the origin, so a slash kept here would double it.
    url.pop_back();
    // Passing the origin explicitly means the default argument, and with it the
    // TESSALUNE_R2SQL_ORIGIN lookup, is not evaluated.
    auto made = r2sql_client_new(std::move(account), std::move(bucket), "secret-token", io.get_executor(), url);
    if (!made) {
      // ASSERT macros need a function that returns void, and ADD_FAILURE alone would let the code
      // go on to dereference a failed result, hence the abort.
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  // Runs one query on the fixture's io_context and returns its outcome. The client is taken by
  // value, so a test can pass the same one again and again.
  Result<QueryResult, R2SqlError> query(R2SqlClient c, std::string sql) {
    return testsupport::run_on(io, r2sql_query(std::move(c), std::move(sql)));
  }
  // Both arguments are JSON fragments already joined by commas and are pasted in as they are; an
  // empty string gives an empty array.
  std::string reply_of(const std::string& schema, const std::string& rows) {
    return R"({"success":true,"result":{"schema":[)" + schema + R"(],"rows":[)" + rows + "]}}";
  }
  // Name and type are not escaped, so they must not contain quotes or backslashes.
  static std::string field(const std::string& name, const std::string& type) {
    return R"({"name":")" + name + R"(","descriptor":{"type":{"name":")" + type + R"("},"nullable":true}})";
  }

  boost::asio::io_context io;
  httptest::ScriptedServer server;
};

TEST_F(R2SqlClient_, OnePostOfTheQueryWithTheBearerToken) {
  server.enqueue(Reply::json(200, reply_of(field("id", "int64"), "")));
  auto result = query(client(), "SELECT \"x\"\nFROM t;");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->columns.size(), 1u);
  EXPECT_EQ(result->columns[0].datatype, "int64");
  // The schema alone fills the columns, so a result without rows still describes them.
  EXPECT_TRUE(result->rows.empty());
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/v1/accounts/abc/r2-sql/query/b1");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  // The expected text is a raw literal: its \" and \n are the two-character JSON escapes, not the
  // quote and line break of the SQL above.
  EXPECT_EQ(sent[0].body, R"({"query":"SELECT \"x\"\nFROM t;"})");
}

TEST_F(R2SqlClient_, AccountAndBucketAreEachOnePathSegment) {
  // A handler answers all three queries alike, where enqueue would need one reply for each.
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"result":{"schema":[],"rows":[]}})"); });
  ASSERT_TRUE(query(client("a b", "../../x?y#z"), "SELECT 1"));
  ASSERT_TRUE(query(client("", "b1"), "SELECT 1"));
  ASSERT_TRUE(query(client("..", "b/1"), "SELECT 1"));
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 3u);
  // The slashes, "?" and "#" are encoded, so the whole bucket name stays one segment; its dots may
  // stay because the segment is more than just "..".
  EXPECT_EQ(sent[0].target, "/api/v1/accounts/a%20b/r2-sql/query/..%2F..%2Fx%3Fy%23z");
  EXPECT_EQ(sent[1].target, "/api/v1/accounts//r2-sql/query/b1");
  // Here the account is exactly "..", which would be a step up in the path, so its dots are
  // encoded as well.
  EXPECT_EQ(sent[2].target, "/api/v1/accounts/%2E%2E/r2-sql/query/b%2F1");
}

// The members arrive in another order than the schema, and the cells must come out as i, b, s, j.
// The first row carries "AQID" twice: the bytes column decodes it to 1, 2, 3 and the string column
// keeps the text. The other rows show that the JSON kind decides before the column's type does,
// such as a null or 1.0 in the string column.
TEST_F(R2SqlClient_, CellsFollowTheSchemaAndTheJsonKind) {
  server.enqueue(Reply::json(
      200, reply_of(field("i", "int64") + "," + field("b", "bytes") + "," + field("s", "string") + "," + field("j", "struct"),
                    R"({"s":"AQID","j":{"z":1,"a":[true]},"b":"AQID","i":9223372036854775807,"extra":1},)"
                    R"({"i":9223372036854775808,"b":"AQI","s":null,"j":[1]},)"
                    R"({"i":-1,"b":"A*ID","s":1.0,"j":1e3})")));
  auto result = query(client(), "SELECT *");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->rows.size(), 3u);
  EXPECT_THAT(result->rows[0], ElementsAre(Cell(std::int64_t{INT64_MAX}), Cell(CellBlob{{1, 2, 3}}), Cell(std::string("AQID")),
                                           Cell(std::string("{\n  \"a\": [\n    true\n  ],\n  \"z\": 1\n}"))));
  // "AQI" lacks its padding, so strict base64 refuses it and the cell keeps the text; "A*ID" in
  // the next row fails on a character outside the alphabet.
  EXPECT_THAT(result->rows[1], ElementsAre(Cell(std::uint64_t{9223372036854775808ULL}), Cell(std::string("AQI")),
                                           Cell(CellNull{}), Cell(std::string("[\n  1\n]"))));
  EXPECT_THAT(result->rows[2], ElementsAre(Cell(std::int64_t{-1}), Cell(std::string("A*ID")), Cell(1.0), Cell(1000.0)));
}

// The seven replies are served in the order they are queued, one to each query below, so adding or
// moving one means changing the same place in both lists. All the queries use one client, which
// also shows that it stays usable after a failure.
TEST_F(R2SqlClient_, TheFailuresTheUserReads) {
  server.enqueue(Reply::json(200, reply_of(field("a", "string") + "," + field("a", "string"), R"({"a":"x"})")));
  server.enqueue(Reply::json(200, reply_of(field("a", "string"), R"({"b":"x"})")));
  server.enqueue(Reply::json(400, R"({"success":false,"errors":[{"code":1,"message":"a"},{"code":2,"message":"b"}]})"));
  server.enqueue(Reply::json(403, R"({"errors":[]})"));
  server.enqueue(Reply::text(502, "upstream gone"));
  server.enqueue(Reply::text(500, ""));
  server.enqueue(Reply::json(200, R"({"result":{"schema":[]}})"));
  auto c = client();
  // Two columns share the name "a": the first takes the only member out of the row and the second
  // finds none. The next reply gives the same text simply because its row has no "a" at all.
  EXPECT_EQ(query(c, "q").error().display(), "Missing column: a");
  EXPECT_EQ(query(c, "q").error().display(), "Missing column: a");
  EXPECT_EQ(query(c, "q").error().display(), "400 Bad Request:\nCode: 1, Message: `a`\nCode: 2, Message: `b`\n");
  // The empty error list still reads as an error record, so the text stops after the colon and
  // line break instead of showing the body.
  EXPECT_EQ(query(c, "q").error().display(), "403 Forbidden:\n");
  // This body is not JSON, so it is shown as it came, after the status and on the same line.
  EXPECT_EQ(query(c, "q").error().display(), "502 Bad Gateway: upstream gone");
  EXPECT_EQ(query(c, "q").error().display(), "500 Internal Server Error: ");
  // The status is 200 but the body has no rows, so the reader's complaint comes back as an HTTP
  // decode failure.
  const auto undecodable = query(c, "q").error().display();
  EXPECT_THAT(undecodable, StartsWith("HTTP: kind=decode, cause="));
  EXPECT_THAT(undecodable, HasSubstr("missing field `rows`"));
  EXPECT_EQ(r2sql_read_only_error().display(), "R2 SQL is read-only.");
  EXPECT_EQ(R2SqlError::url("bad", "u").display(), "URL error: bad\n'u'");
}

TEST_F(R2SqlClient_, ANameThatCannotMakeAUrlIsRefusedBeforeAnyRequest) {
  // Calls r2sql_client_new directly, because the fixture's client() aborts on a failure. It is the
  // origin that spoils the URL here; the account and bucket are ordinary names.
  auto made = r2sql_client_new("abc", "b1", "t", io.get_executor(), "not a url");
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error().display(), StartsWith("URL error: "));
  EXPECT_THAT(made.error().display(), HasSubstr("\n'not a url/api/v1/accounts/abc/r2-sql/query/b1'"));
}

TEST(R2SqlReply, ReaderRulesOfTheRecords) {
  // Each pair is a reply and a part of the message it must give. A null is not treated as an
  // absent field: it is refused as the wrong type, while a field left out is named as missing.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"result":{"schema":[]}})", "missing field `rows`"},
      {R"({"result":{}})", "missing field `schema`"},
      {R"({"result":null})", "struct ApiResult"},
      {R"({"result":{"schema":[{"descriptor":{"type":{"name":"t"}}}],"rows":[]}})", "missing field `name`"},
      {R"({"result":{"schema":[{"name":"a","descriptor":null}],"rows":[]}})", "struct Descriptor"},
      {R"({"result":{"schema":[{"name":"a","descriptor":{}}],"rows":[]}})", "missing field `type`"},
      {R"({"result":{"schema":[{"name":"a","descriptor":{"type":"t"}}],"rows":[]}})", "struct DataType"},
      {R"({"result":{"schema":{},"rows":[]}})", "a sequence"},
      {R"({"result":{"schema":[],"rows":null}})", "a sequence"},
      {R"({"result":{"schema":[],"rows":[[1]]}})", "a map"},
  };
  for (const auto& [text, why] : refused) {
    auto read = read_api_response(text);
    ASSERT_FALSE(read) << text;
    EXPECT_THAT(read.error().display(), HasSubstr(why)) << text;
  }
  // Records may also be written as arrays, with the fields by position: the result is [schema,
  // rows], a schema field is [name, descriptor] and a descriptor is [type].
  auto arrays = read_api_response(R"({"result":[[["id",[{"name":"int64"}]]],[{"b":1,"a":2,"b":3}]]})");
  ASSERT_TRUE(arrays) << arrays.error().display();
  EXPECT_EQ(arrays->result.schema[0].descriptor.type.name, "int64");
  const auto& row = arrays->result.rows[0];
  // The row repeats "b" and the last value wins, leaving two members, and they are ordered by
  // name, so "a" comes first. The records are stricter: the list below expects a repeated `code`
  // to be refused.
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row.begin()->first, "a");
  EXPECT_EQ(row.at("b"), json::Value(3));

  // 2147483648 is one more than the largest 32-bit signed integer, and [1] is an error record in
  // array form with its second element left out.
  const std::pair<const char*, const char*> bad_errors[] = {
      {R"({"errors":[{"code":2147483648,"message":"m"}]})", "i32"},
      {R"({"errors":[{"code":1.5,"message":"m"}]})", "floating point"},
      {R"({"errors":[{"message":"m"}]})", "missing field `code`"},
      {R"({"errors":[{"code":1,"code":2,"message":"m"}]})", "duplicate field `code`"},
      {R"({"errors":[[1]]})", "struct ErrorInfo with 2 elements"},
      {R"({"errors":null})", "a sequence"},
  };
  for (const auto& [text, why] : bad_errors) {
    auto read = read_error_response(text);
    ASSERT_FALSE(read) << text;
    EXPECT_THAT(read.error().display(), HasSubstr(why)) << text;
  }
  // Array and object forms may be mixed in one list, and a negative code is accepted.
  auto listed = read_error_response(R"({"errors":[[10001,"m"],{"code":-2,"message":"b"}]})");
  ASSERT_TRUE(listed);
  EXPECT_EQ(r2sql_errors_display(listed->errors), "Code: 10001, Message: `m`\nCode: -2, Message: `b`\n");
  EXPECT_EQ(r2sql_errors_display({}), "");
}

// What the readers make of a seed: the schema and rows of a success, the errors of a failure as
// the client shows them.
std::string describe(std::string_view text) {
  using testsupport::outcome;
  const auto refused = [](const json::ReadError& e) { return e.display(); };
  const auto ok = outcome(
      read_api_response(text),
      [](const ApiResponse& r) {
        // The counts take no singular form, so the expected texts say "1 fields" and "1 rows".
        std::string out = fmt::format("{} fields", r.result.schema.size());
        for (const auto& f : r.result.schema) out += fmt::format(" {}:{}", f.name, f.descriptor.type.name);
        out += fmt::format(", {} rows", r.result.rows.size());
        // Rows are counted one by one because the reader does not hold them to the schema; a
        // missing column is found only when the client converts the row.
        for (const auto& row : r.result.rows) out += fmt::format(" [{} members]", row.size());
        return out;
      },
      refused);
  // Both readers run on each seed, so a seed meant for one of them also records how the other
  // refuses it.
  const auto failure = outcome(
      read_error_response(text), [](const ErrorResponse& r) { return r2sql_errors_display(r.errors); }, refused);
  return fmt::format("success {}; failure {}", ok, failure);
}

TEST(R2SqlReplyFuzz, TheCorpusReadsAsEachSeedExpects) {
  // The table pairs a seed's file name with the exact text describe gives for it. That text
  // includes the line and column of a refusal, so even a change of white space in a seed can alter
  // what is expected here. In errors.json the second message contains a line break, which is
  // printed as it is and splits the entry over two lines.
  testsupport::replay_corpus(
      testsupport::in_build_tree(R2SQL_FUZZ_CORPUS), &fuzz::reply_one_input, describe,
      {
          {"array_form.json",
           R"~(success ok 1 fields id:int64, 1 rows [1 members]; failure refused missing field `errors` at line 1 column 49)~"},
          {"code_overflow.json",
           R"~(success refused missing field `result` at line 1 column 46; failure refused invalid value: integer `2147483648`, expected i32 at line 1 column 29)~"},
          {"errors.json",
           "success refused missing field `result` at line 1 column 69; failure ok Code: 1000, Message: `a`\nCode: -2, Message: "
           "`b\nc`\n"},
          {"success.json",
           R"~(success ok 2 fields id:int64 b:bytes, 2 rows [2 members] [3 members]; failure refused missing field `errors` at line 1 column 192)~"},
          {"wrong_types.json",
           R"~(success refused invalid type: map, expected a sequence at line 1 column 20; failure refused missing field `errors` at line 1 column 36)~"},
      });
}

}  // namespace
}  // namespace tessalune::r2sql

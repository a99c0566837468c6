// The Workers Analytics Engine client against a scripted SQL API on loopback: the request, the
// cells in column order, the error texts, and the reply reader's rules.
#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <fmt/format.h>

#include "httptest/server.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/corpus.hpp"
#include "testsupport/run.hpp"
#include "workers-analytics-engine/client.hpp"
#include "workers-analytics-engine/fuzz/reply_entry.hpp"
#include "workers-analytics-engine/reply.hpp"

namespace tessalune::workers_analytics_engine {
namespace {

using httptest::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own io context and scripted server, and clients are built by the same
// function the program uses, so a test covers the whole path from URL building through sending and
// decoding to the cells.
class WaeClient_ : public ::testing::Test {
 protected:
  WorkersAnalyticsEngineClient client(std::string account = "abc") {
    auto url = server.url("/");
    // The server's URL ends in "/", while the endpoint path appended to the origin begins with
    // one. Without dropping it here, the paths the tests compare would start with "//client".
    url.pop_back();
    auto made = wae_client_new(std::move(account), "secret-token", io.get_executor(), url);
    if (!made) {
      // The ASSERT macros need a function returning void, so this helper records the error text
      // and then aborts, having no client to return.
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  using Answer = Result<QueryResult, WorkersAnalyticsEngineError>;
  // Drives the query coroutine to its end on the context whose executor the client was built with.
  // The result comes back as a value, so tests can check success and failure alike.
  Answer query(WorkersAnalyticsEngineClient c, std::string sql) {
    return testsupport::run_on(io, wae_query(std::move(c), std::move(sql)));
  }

  boost::asio::io_context io;
  httptest::ScriptedServer server;
};

// The rows are built around the edges of the number rule, and their members are deliberately out
// of column order.
TEST_F(WaeClient_, TheSqlIsTheBodyAndCellsFollowMetaOrder) {
  // The third column uses the array form, [name, type]. The first row also has a member "extra"
  // holding an array: no column asks for it, so the rule against array values does not touch it.
  server.enqueue(Reply::json(200, R"({"meta":[{"name":"n","type":"UInt64"},{"name":"s","type":"String"},["f","Float64"]],)"
                                  R"("data":[{"s":"x","f":1.0,"n":9223372036854775807,"extra":[1]},)"
                                  R"({"f":1e3,"n":9223372036854775808,"s":null},{"n":-1,"s":true,"f":2.5}],"rows":3})"));
  auto result = query(client(), "SELECT n, s, f FROM t");
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->columns.size(), 3u);
  EXPECT_EQ(result->columns[0].datatype, "UInt64");
  EXPECT_EQ(result->columns[2].name, "f");
  ASSERT_EQ(result->rows.size(), 3u);
  // 9223372036854775807 is 2^63-1, the last value that fits the signed cell; the next row holds
  // one more and becomes unsigned. 1.0 and 1e3 are written as non-integers, so they stay doubles
  // although their values are whole. The column types play no part: "s" is declared String yet
  // yields null and true.
  EXPECT_THAT(result->rows[0], ElementsAre(Cell(std::int64_t{INT64_MAX}), Cell(std::string("x")), Cell(1.0)));
  EXPECT_THAT(result->rows[1], ElementsAre(Cell(std::uint64_t{9223372036854775808ULL}), Cell(CellNull{}), Cell(1000.0)));
  EXPECT_THAT(result->rows[2], ElementsAre(Cell(std::int64_t{-1}), Cell(true), Cell(2.5)));

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/client/v4/accounts/abc/analytics_engine/sql");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer secret-token");
  EXPECT_EQ(sent[0].body, "SELECT n, s, f FROM t");
}

// The empty "meta" also shows where the shape of a result comes from: the two objects in "data"
// give two rows, and the absence of columns leaves each of them without cells.
TEST_F(WaeClient_, TheAccountIdIsOnePathSegment) {
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"meta":[],"data":[{},{}]})"); });
  auto none = query(client("a b/../../x?"), "SELECT 1");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->rows.size(), 2u);
  EXPECT_TRUE(none->rows[0].empty());
  // The raw target is compared, since a decoded path would hide the escapes. The space becomes
  // %20, not the "+" of form encoding, and each "/" becomes %2F, so the dots beside them cannot
  // act as parent steps.
  EXPECT_EQ(server.requests().at(0).target, "/client/v4/accounts/a%20b%2F..%2F..%2Fx%3F/analytics_engine/sql");
}

// Replies are handed out in the order they were queued, one per query, so the expectations below
// must stay in the same order as the enqueue calls.
TEST_F(WaeClient_, TheFailuresTheUserReads) {
  server.enqueue(Reply::json(200, R"({"meta":[{"name":"a","type":"String"},{"name":"b","type":"String"}],"data":[{"c":1}]})"));
  // The first row converts and the second does not. The query still fails as a whole, with no
  // partial result.
  server.enqueue(Reply::json(200, R"({"meta":[{"name":"a","type":"String"}],"data":[{"a":"ok"},{"a":[1]}]})"));
  server.enqueue(Reply::json(200, R"({"meta":[{"name":"a","type":"String"}],"data":[{"a":{"b":1}}]})"));
  // With an empty body the separator remains, so the expected text ends in a comma and a space.
  server.enqueue(Reply::text(400, ""));
  server.enqueue(Reply::text(422, "bad query"));
  // This reply and the next have status 200 but are not the expected document: one lacks "data",
  // the other is not JSON. They are therefore decode failures of the Http kind, not Response
  // errors.
  server.enqueue(Reply::json(200, R"({"meta":[]})"));
  server.enqueue(Reply::text(200, "SELECT 1"));
  auto c = client();
  EXPECT_EQ(query(c, "q").error().display(), "Response: Missing column: a");
  EXPECT_EQ(query(c, "q").error().display(), "Response: Unsupported 'array' value.");
  EXPECT_EQ(query(c, "q").error().display(), "Response: Unsupported 'object' value.");
  EXPECT_EQ(query(c, "q").error().display(), "Response: HTTP Status: 400 Bad Request, ");
  EXPECT_EQ(query(c, "q").error().display(), "Response: HTTP Status: 422 Unprocessable Entity, bad query");
  EXPECT_THAT(query(c, "q").error().display(), StartsWith("HTTP: kind=decode, cause="));
  EXPECT_THAT(query(c, "q").error().display(), StartsWith("HTTP: kind=decode, cause="));
  EXPECT_EQ(wae_read_only_error().display(), "Response: Workers Analytics Engine is read-only.");
}

TEST(WaeReply, ReaderRulesOfTheRecords) {
  // Each pair is a reply and a fragment of the message that must refuse it. Only fragments are
  // compared, which leaves the position in the text open.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"meta":null,"data":[]})", "a sequence"},
      {R"({"meta":{},"data":[]})", "a sequence"},
      {R"({"meta":[{"type":"t"}],"data":[]})", "missing field `name`"},
      {R"({"meta":[{}],"data":[]})", "missing field `name`"},
      {R"({"meta":[{"name":"a","type":null}],"data":[]})", "a string"},
      {R"({"meta":[{"name":"a","name":"b","type":"t"}],"data":[]})", "duplicate field `name`"},
      {R"({"meta":[["a"]],"data":[]})", "struct MetaColumn with 2 elements"},
      {R"({"meta":[1],"data":[]})", "struct MetaColumn"},
      {R"({"meta":[],"data":[[1]]})", "a map"},
      {R"({"meta":[],"data":null})", "a sequence"},
      {R"({"meta":[]})", "missing field `data`"},
  };
  for (const auto& [text, why] : refused) {
    auto read = read_response(text);
    ASSERT_FALSE(read) << text;
    EXPECT_THAT(read.error().display(), HasSubstr(why)) << text;
  }
  // The accepted counterpart: the nested unknown member "x" is skipped, the second column is in
  // array form, and "b" occurs twice in the row. The later object replaces the 1, and "a" comes
  // first because the map sorts by name, not by arrival.
  auto read = read_response(R"({"meta":[{"name":"a","type":"t","x":{"y":[{}]}},["b","u"]],"data":[{"b":1,"a":2,"b":{"n":[]}}]})");
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->meta.size(), 2u);
  EXPECT_EQ(read->meta[1].type, "u");
  EXPECT_EQ(read->data[0].begin()->first, "a");
  EXPECT_EQ(read->data[0].at("b").type(), json::Type::object);
}

// What the reader makes of a seed: the columns with their types and each row's members.
std::string describe(std::string_view text) {
  // Turns either outcome into one line that the corpus table compares in full, so a change of
  // wording here means changing the expected texts below.
  return testsupport::outcome(
      read_response(text),
      [](const Response& r) {
        std::string out = fmt::format("{} columns", r.meta.size());
        for (const auto& c : r.meta) out += fmt::format(" {}:{}", c.name, c.type);
        out += fmt::format(", {} rows", r.data.size());
        for (const auto& row : r.data) {
          out += " [";
          // The comma is left out right after the opening bracket, so the names n and s give "
          // [n,s]".
          for (const auto& [name, value] : row) out += (out.back() == '[' ? "" : ",") + name;
          out += "]";
        }
        return out;
      },
      [](const json::ReadError& e) { return e.display(); });
}

// The expected refusals include line and column, so editing a seed file, even its spacing, can
// change them. In success.json the second row lists "extra" first because names are sorted.
TEST(WaeReplyFuzz, TheCorpusReadsAsEachSeedExpects) {
  testsupport::replay_corpus(
      testsupport::in_build_tree(WAE_FUZZ_CORPUS), &fuzz::reply_one_input, describe,
      {
          {"repeated.json", R"~(refused duplicate field `meta` at line 1 column 51)~"},
          {"short_meta.json", R"~(refused invalid length 1, expected struct MetaColumn with 2 elements at line 1 column 17)~"},
          {"success.json", R"~(ok 2 columns n:UInt64 s:String, 2 rows [n,s] [extra,n,s])~"},
          {"wrong_types.json", R"~(refused invalid type: null, expected a sequence at line 1 column 12)~"},
      });
}

}  // namespace
}  // namespace tessalune::workers_analytics_engine

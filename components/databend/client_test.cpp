// The client against the scripted query API: the statement request, paging on the
// connection's own origin, the session carried from reply to statement, and how each
// failing reply ends a statement.
#include <gmock/gmock.h>

#include "core/base64.hpp"
#include "databend/scripted_server.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"

namespace tessalune::databend {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedDatabend;

// Each test gets a fresh io_context and scripted server, so scripted replies and recorded requests
// do not leak from one test to the next.
class DatabendClient_ : public ::testing::Test {
 protected:
  testsupport::Runner run{io};
  // Tests that use this helper expect the settings to be good. On a failure there is no client to
  // hand back, so the reason is recorded first and the process then ends.
  DatabendClient client(ClientSettings settings) {
    auto made = client_new(std::move(settings), io.get_executor());
    if (!made) {
      ADD_FAILURE() << made.error().display();
      std::abort();
    }
    return std::move(*made);
  }
  DatabendClient client() { return client(fake.settings()); }
  // Makes a new client for each call, so a session replied to one statement does not reach the
  // next. Tests that look at the session keep a client of their own and call databend_query on it.
  Result<QueryResult, DatabendClientError> query(const std::string& sql) {
    auto c = client();
    return run(databend_query(&c, sql));
  }
  // Gives a fixed word for a statement that unexpectedly succeeds, so the comparison in the test
  // fails with a readable text and error() is not called on a result that has none.
  std::string failure_of(const std::string& sql) {
    auto result = query(sql);
    return result ? "<succeeded>" : result.error().display();
  }

  boost::asio::io_context io;
  ScriptedDatabend fake;
};

TEST_F(DatabendClient_, UrlsBracketAnIpv6HostAndLeaveOutTheDefaultPort) {
  ClientSettings s = fake.settings();
  // The host is given bare; the client adds the brackets, without which the colons of the address
  // could not be told from the one before the port.
  s.host = "::1";
  s.port = 8000;
  auto c = client(s);
  EXPECT_EQ(c.base_url, "http://[::1]:8000/");
  EXPECT_EQ(c.query_url, "http://[::1]:8000/v1/query");
  s.protocol = config::HttpProtocol::https;
  // 443 is the default port of https, so the URL below has no port, while 8000 above had to be
  // written out.
  s.port = 443;
  s.host = "db.example";
  EXPECT_EQ(client(s).query_url, "https://db.example/v1/query");
  // A port inside the host is not split off: client_new itself fails, before a statement is sent,
  // and the error is of the Url kind.
  s.host = "db:9000";
  auto failed = client_new(s, io.get_executor());
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().display(), ::testing::StartsWith("URL error: "));
}

TEST_F(DatabendClient_, TheStatementCarriesTheSessionAndARepliedSessionReachesTheNext) {
  // The root user of a server without a password.
  ScriptedDatabend passwordless("");
  // This reply moves the session to the database "shop". The same client sends the second
  // statement, which has to name that database although its SQL does not.
  passwordless.on_post("USE shop",
                       ScriptedDatabend::page(R"("session":{"settings":{"format_null_as_str":"0"},"database":"shop"})"));
  passwordless.on_post("SELECT 1", ScriptedDatabend::page());
  ClientSettings s = passwordless.settings();
  auto c = client(s);
  ASSERT_TRUE(run(databend_query(&c, "USE shop")));
  ASSERT_TRUE(run(databend_query(&c, "SELECT 1")));
  const auto requests = passwordless.requests();
  // Stops the test here if a request is missing, since the checks below index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/query");
  // Before the server has replied with a session, the client sends its own: the database "default"
  // and one setting. The text is compared whole, so the order of the members counts too.
  EXPECT_EQ(requests[0].body,
            R"({"sql":"USE shop","session":{"database":"default","settings":{"format_null_as_str":"0"}},"string_fields":true,)"
            R"("pagination":{"wait_time_secs":10}})");
  // The server's session comes back with its members in ascending order.
  EXPECT_EQ(requests[1].body,
            R"({"sql":"SELECT 1","session":{"database":"shop","settings":{"format_null_as_str":"0"}},"string_fields":true,)"
            R"("pagination":{"wait_time_secs":10}})");
  // Basic credentials are the user, a colon and the password in base64. With an empty password the
  // colon stays, hence "root:".
  EXPECT_EQ(requests[0].header("Authorization"), "Basic " + core::base64_encode(std::string_view("root:")));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Tessalune");
}

TEST_F(DatabendClient_, PagesAreFollowedOnTheConnectionsOwnOriginOnly) {
  // Three replies make up this statement: the POST brings the schema and the first row, and each
  // of the two GETs brings one row more.
  fake.on_post("SELECT *", ScriptedDatabend::page(R"("state":"Running","schema":[{"name":"n","type":"Int32"}],"data":[["1"]],)"
                                                  R"("next_uri":"/v1/query/q1/page/1","affect":{"count":3})"));
  // The next_uri here names another host. It is taken as a path and appended to the connection's
  // origin, with "?" and "#" escaped as %3F and %23, so the request, and the credential with it,
  // still goes to the configured server.
  fake.on_get("/v1/query/q1/page/1",
              ScriptedDatabend::page(R"("state":"Running","data":[["2"]],"next_uri":"http://elsewhere.example/x?y#z",)"
                                     R"("stats":{"running_time_ms":99},"affect":{"count":9})"));
  fake.on_get("/http://elsewhere.example/x%3Fy%23z",
              ScriptedDatabend::page(R"("data":[[null]],"stats":{"running_time_ms":12.9})"));
  auto result = query("SELECT *");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_THAT(fake.conversation(),
              ElementsAre("POST SELECT *", "GET /v1/query/q1/page/1", "GET /http://elsewhere.example/x%3Fy%23z"));
  // The type name is lower-cased on the way from the schema to the column: "Int32" becomes
  // "int32".
  EXPECT_EQ(result->columns, (std::vector<Column>{{"n", "int32"}}));
  // Cells arrive as JSON strings or null. The int32 column turns "1" and "2" into numbers, and the
  // null becomes Null instead of failing the integer parser.
  EXPECT_EQ(result->rows, (std::vector<std::vector<Cell>>{{std::int32_t{1}}, {std::int32_t{2}}, {Null{}}}));
  // The count comes from the first reply; the 9 on the second page does not replace it.
  EXPECT_EQ(result->rows_affected, 3u);
  // A running page leaves the duration; the finished one sets it.
  EXPECT_EQ(result->duration_ms, 12u);
}

// A next_uri equal to the final_uri means that no more rows are to come. The client still requests
// it, because that reply can carry the last statistics, the session or an error.
TEST_F(DatabendClient_, TheFinalUriCompletesTheStatementAndItsErrorStillFailsIt) {
  fake.on_post("done",
               ScriptedDatabend::page(
                   R"("schema":[{"name":"n","type":"String"}],"data":[["a"]],"next_uri":"/final/1","final_uri":"/final/1")"));
  // The row in this reply must not appear in the result, while its running time and its session
  // are taken over.
  fake.on_get("/final/1",
              ScriptedDatabend::page(R"("data":[["ignored"]],"stats":{"running_time_ms":7},"session":{"database":"d2"})"));
  auto c = client();
  auto result = run(databend_query(&c, "done"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->rows, (std::vector<std::vector<Cell>>{{std::string("a")}}));
  EXPECT_EQ(result->duration_ms, 7u);
  EXPECT_EQ(json::to_text(*c.session), R"({"database":"d2"})");

  // The reply to the POST is good here and only the completing request reports the error, so a
  // client that skipped that request would call the statement a success.
  fake.on_post("late error", ScriptedDatabend::page(R"("next_uri":"/final/2","final_uri":"/final/2")"));
  fake.on_get("/final/2", ScriptedDatabend::page(R"("error":{"code":1006,"message":"commit failed"})"));
  EXPECT_EQ(failure_of("late error"), "Code: 1006, Message: commit failed");
}

TEST_F(DatabendClient_, RowsBeforeTheSchemaAreKeptAndConvertedWhenItComes) {
  // The replies before the result is ready carry an empty schema.
  fake.on_post("late schema", ScriptedDatabend::page(R"("state":"Running","schema":[],"data":[["1"]],"next_uri":"/p/1")"));
  // The schema arrives with the second row. The row "1" from the earlier reply is converted under
  // it as well, so both cells end up as uint8 and not as text.
  fake.on_get("/p/1", ScriptedDatabend::page(R"("schema":[{"name":"n","type":"UInt8"}],"data":[["2"]])"));
  auto result = query("late schema");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->rows, (std::vector<std::vector<Cell>>{{std::uint8_t{1}}, {std::uint8_t{2}}}));

  // If no schema ever comes, the rows are still answered: the cells stay text and the column list
  // is empty.
  fake.on_post("no schema", ScriptedDatabend::page(R"("data":[["x"]])"));
  auto texts = query("no schema");
  ASSERT_TRUE(texts);
  EXPECT_TRUE(texts->columns.empty());
  EXPECT_EQ(texts->rows, (std::vector<std::vector<Cell>>{{std::string("x")}}));
}

// The server checks the credential on every request: a wrong password is refused with its
// words, and the statement is not run.
TEST_F(DatabendClient_, AWrongPasswordIsRefusedOnEveryRequestWithTheServersWords) {
  fake.on_post("SELECT 1", ScriptedDatabend::page());
  // Only the password differs from the settings that work, so the refusal can come from nothing
  // else.
  ClientSettings wrong = fake.settings();
  wrong.password = "not the password";
  auto refused = client(wrong);
  auto result = run(databend_query(&refused, "SELECT 1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            R"(HTTP Status: 401 Unauthorized, Body: {"error":{"code":401,"message":"wrong password for user root"}})");
  // The statement was not taken: it still answers the right password.
  EXPECT_TRUE(query("SELECT 1"));
}

// The cases cover an error member, a Failed state on the first and on a later page, a status
// outside 2xx with and without a body, a body that is not JSON, and a cell that does not fit its
// column.
TEST_F(DatabendClient_, EachFailingReplyEndsTheStatementWithItsText) {
  // This reply carries a session next to its error. The client has to keep that session although
  // the statement fails, as the check on c.session below shows.
  fake.on_post("error", ScriptedDatabend::page(
                            R"("error":{"code":1025,"message":"Unknown table","detail":"t1"},"session":{"database":"kept"})"));
  // A row comes with the Failed state and no error member. The statement must fail and not answer
  // that partial row.
  fake.on_post("failed state", ScriptedDatabend::page(R"("state":"Failed","data":[["partial"]])"));
  fake.on_post("failed page", ScriptedDatabend::page(R"("state":"Running","next_uri":"/f/1")"));
  fake.on_get("/f/1", ScriptedDatabend::page(R"("state":"Failed")"));
  fake.on_post("unauthorized", httptest::Reply::text(401, ""));
  fake.on_post("unauthorized body", httptest::Reply::json(401, R"({"error":{"code":401,"message":"wrong password"}})"));
  fake.on_post("not json", httptest::Reply::text(200, "<html>"));
  // An int8 ends at 127, so "300" fails in the integer parser and takes the whole statement with
  // it.
  fake.on_post("bad cell", ScriptedDatabend::page(R"("schema":[{"name":"n","type":"Int8"}],"data":[["300"]])"));

  auto c = client();
  auto error = run(databend_query(&c, "error"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().display(), "Code: 1025, Message: Unknown table, Detail: t1");
  EXPECT_EQ(json::to_text(*c.session), R"({"database":"kept"})");
  EXPECT_EQ(failure_of("failed state"), "Query failed: the server reported no error");
  EXPECT_EQ(failure_of("failed page"), "Query failed: the server reported no error");
  EXPECT_EQ(failure_of("unauthorized"), "HTTP Status: 401 Unauthorized");
  EXPECT_EQ(failure_of("unauthorized body"),
            R"(HTTP Status: 401 Unauthorized, Body: {"error":{"code":401,"message":"wrong password"}})");
  EXPECT_THAT(failure_of("not json"), ::testing::StartsWith("HTTP: kind=decode"));
  EXPECT_EQ(failure_of("bad cell"), "Parse int: number too large to fit in target type");
}

// A server that sends pages of rows without end: the rows stop at the answer memory limit
// with the limit's text and no further page is asked for; one endless page stops while read.
TEST_F(DatabendClient_, EndlessPagesStopAtTheAnswerMemoryLimit) {
  // The limit is 1,048,576 bytes and a cell holds 65,536, so the text of 16 pages alone fills it.
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  const std::string cell(64 << 10, 'x');
  fake.on_post("SELECT endless", ScriptedDatabend::page(R"("state":"Running","schema":[{"name":"t","type":"String"}],)"
                                                        R"("next_uri":"/v1/query/e/page/1")"));
  // Answers the page requests that have no script of their own. It holds the cell text by
  // reference, so it may run only while this test body does.
  fake.otherwise([&](const httptest::ReceivedRequest& request) {
    // The page number follows the last slash: "/v1/query/e/page/1" gives 1, and the reply then
    // points to page 2, without end.
    const int n = std::stoi(request.path.substr(request.path.rfind('/') + 1));
    return ScriptedDatabend::page(R"("state":"Running","data":[[")" + cell + R"("]],"next_uri":"/v1/query/e/page/)" +
                                  std::to_string(n + 1) + "\"");
  });
  EXPECT_EQ(failure_of("SELECT endless"), results::answer_too_large(limit));
  // The bound is loose on purpose of the arithmetic above: about 16 pages reach the limit, and 40
  // leaves room for how the memory is counted.
  EXPECT_LT(fake.requests().size(), 40u);

  httptest::Reply huge;
  huge.headers = {{"Content-Type", "application/json"}};
  // A single body of 2^40 bytes against a limit of 2^20: the statement can only end in time if the
  // limit is checked while the body is being read.
  huge.generated_bytes = std::uint64_t{1} << 40;
  fake.on_post("SELECT huge", huge);
  EXPECT_EQ(failure_of("SELECT huge"), results::answer_too_large(limit));
}

// Pages without rows are followed after a pause that doubles up to a second and starts over
// once rows come; a server that never answers fails at the request's time limit.
TEST_F(DatabendClient_, EmptyPagesBackOffAndSilentServersTimeOut) {
  fake.on_post("SELECT slow", ScriptedDatabend::page(R"("state":"Running","next_uri":"/p/1")"));
  // With the POST reply these nine pages make ten replies in a row without rows, enough for the
  // pause to reach its ceiling and stay there.
  for (int n = 1; n <= 9; ++n)
    fake.on_get("/p/" + std::to_string(n),
                ScriptedDatabend::page(R"("state":"Running","next_uri":"/p/)" + std::to_string(n + 1) + "\""));
  // The first row comes here. This page is followed without a pause, and the empty page after it
  // starts again at the shortest one.
  fake.on_get("/p/10", ScriptedDatabend::page(R"("state":"Running","schema":[{"name":"n","type":"String"}],"data":[["1"]],)"
                                              R"("next_uri":"/p/11")"));
  fake.on_get("/p/11", ScriptedDatabend::page(R"("state":"Running","next_uri":"/p/12")"));
  fake.on_get("/p/12", ScriptedDatabend::page(R"("data":[["2"]])"));
  auto waits = std::make_shared<std::vector<std::chrono::milliseconds>>();
  auto c = client();
  // Stands in for the real pause: it notes the length asked for and returns at once, so the test
  // checks the pauses without sitting through them.
  c.wait = [waits](std::chrono::milliseconds d) -> Task<void> {
    waits->push_back(d);
    co_return;
  };
  auto result = run(databend_query(&c, "SELECT slow"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->rows.size(), 2u);
  using ms = std::chrono::milliseconds;
  // The pauses double from 10 to 640; the next would be 1280 and is held at 1000 three times. The
  // last 10 belongs to /p/11, the empty page after the row.
  EXPECT_EQ(*waits,
            (std::vector<ms>{ms(10), ms(20), ms(40), ms(80), ms(160), ms(320), ms(640), ms(1000), ms(1000), ms(1000), ms(10)}));

  httptest::Reply silent = ScriptedDatabend::page();
  // The server stays silent for 20 seconds, far beyond the 200 millisecond limit set below, so the
  // limit is what ends the request.
  silent.delay_before_head = std::chrono::milliseconds(20000);
  fake.on_post("SELECT silent", silent);
  ClientSettings settings = fake.settings();
  settings.time_limit = std::chrono::milliseconds(200);
  auto quiet = client(settings);
  auto stalled = run(databend_query(&quiet, "SELECT silent"));
  ASSERT_FALSE(stalled);
  EXPECT_THAT(stalled.error().display(), ::testing::StartsWith("HTTP: kind=timeout, cause="));
}

// A server that answered the same empty page for ever was followed for as long as it went on,
// the window's next call waiting: after `max_idle_pages` pages in a row with no row and no
// change of state or running time the statement is given up. A server whose running time moves
// on is at work and is followed as long as it goes.
TEST_F(DatabendClient_, EndlessEmptyPagesWithoutAChangeAreGivenUp) {
  fake.on_post("SELECT stuck", ScriptedDatabend::page(R"("state":"Running","next_uri":"/s/1")"));
  // Serves both statements. The first three characters of the path, "/s/" or "/w/", are kept in
  // next_uri, so each statement stays on its own chain: "/s/7" leads to "/s/8".
  fake.otherwise([&](const httptest::ReceivedRequest& request) {
    const int n = std::stoi(request.path.substr(request.path.rfind('/') + 1));
    const std::string next = R"("next_uri":")" + request.path.substr(0, 3) + std::to_string(n + 1) + "\"";
    if (request.path.starts_with("/w/")) {
      // 250 pages are well past the idle limit of 100, so this statement gets to its row only if a
      // changed running time restarts the count.
      if (n == 250)
        return ScriptedDatabend::page(R"("state":"Succeeded","schema":[{"name":"n","type":"String"}],"data":[["1"]])");
      return ScriptedDatabend::page(R"("state":"Running","stats":{"running_time_ms":)" + std::to_string(n) + "}," + next);
    }
    return ScriptedDatabend::page(R"("state":"Running",)" + next);
  });
  auto c = client();
  // Without this the pauses of up to a second would make the test last for minutes.
  c.wait = [](std::chrono::milliseconds) -> Task<void> { co_return; };
  auto stuck = run(databend_query(&c, "SELECT stuck"));
  ASSERT_FALSE(stuck);
  EXPECT_THAT(stuck.error().display(),
              ::testing::HasSubstr("the server sent 100 pages in a row without a row or a change of state"));
  // The POST and then max_idle_pages GETs: with the 100 named in the text above, 101 requests and
  // not one more.
  EXPECT_EQ(fake.requests().size(), 1u + max_idle_pages);

  fake.on_post("SELECT working", ScriptedDatabend::page(R"("state":"Running","next_uri":"/w/1")"));
  // Uses the client whose last statement was given up, so this also shows that neither the failure
  // nor its count of idle pages carries over.
  auto working = run(databend_query(&c, "SELECT working"));
  ASSERT_TRUE(working) << working.error().display();
  EXPECT_EQ(working->rows.size(), 1u);
}

}  // namespace
}  // namespace tessalune::databend

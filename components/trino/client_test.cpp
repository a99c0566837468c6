// The statement client against the scripted coordinator: paging, the session it sends, the
// retry policy with its waits, failures, and the origin rule for page addresses.
#include <gmock/gmock.h>

#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "trino/scripted_server.hpp"

namespace tessalune::trino {
namespace {

using httptest::Reply;
using results::CellBytes;
using results::Row;
using results::SqlColumn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedCoordinator;
using ::testing::StartsWith;
using ms = std::chrono::milliseconds;

using Pairs = std::vector<std::pair<std::string, std::string>>;
// Keeps the order of the headers and any repeated names, so a comparison with a Pairs literal
// checks the order in which the session lists its entries as well as their values.
Pairs pairs(const SessionHeaders& headers) {
  Pairs out;
  for (const auto& h : headers) out.emplace_back(h.name, h.value);
  return out;
}

// The trailing underscore keeps the fixture's name apart from the StatementClient struct, which
// the tests also name. The base supplies the scripted coordinator, the functions that build a
// client for it, and the record of retry waits.
class StatementClient_ : public testing::CoordinatorTest {
 protected:
  // Drives the task to its end before returning, which gives the client the exclusive use that
  // run_statement needs. The client is taken by reference, so session changes from one statement
  // are still there for the next call.
  Result<results::SqlQueryResult, TrinoError> statement(StatementClient& c, std::string sql) {
    return run(run_statement(&c, std::move(sql)));
  }
  // Yields only the "nextUri" member, without braces, so a test can append further members after a
  // comma. The address comes from the coordinator itself and so passes the origin rule.
  std::string page(const std::string& path) { return "\"nextUri\":\"" + coordinator.url(path) + "\""; }
};

TEST(StatementText, TrimsWhiteSpaceThenTrailingSemicolons) {
  // Trimming happens once, before the semicolons go. " ; ;\n" becomes "; ;", loses its last ";"
  // and ends as "; ", because the blank now at the end stops the removal. The ";" inside 'a;b' is
  // not trailing and stays, and U+3000 and U+00A0 count as white space.
  const std::pair<const char*, const char*> cases[] = {
      {"  SELECT 1;;  ", "SELECT 1"},
      {"SELECT 1 ;", "SELECT 1 "},
      {"SELECT 1; ;", "SELECT 1; "},
      {";", ""},
      {" ; ;\n", "; "},
      {"\u3000SELECT 'a;b'\u00A0", "SELECT 'a;b'"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(prepare_statement_text(in), out) << in;
}

TEST(RetryAfter, WholeSecondsOrOneSecondNeverBeyondTheCap) {
  // The two largest numbers sit on either side of the 64-bit unsigned range: 18446744073709551615
  // still parses and is cut to 60 seconds, while one more does not fit, counts as unreadable and
  // gives 1 second. The cap has to come before the conversion to milliseconds, since multiplying
  // the first of them by 1000 would overflow.
  const std::pair<std::optional<std::string>, ms> cases[] = {
      {"2", ms(2000)},
      {"+2", ms(2000)},
      {"0", ms(0)},
      {" 2", ms(1000)},
      {"2 ", ms(1000)},
      {"2.5", ms(1000)},
      {"-1", ms(1000)},
      {"+", ms(1000)},
      {"", ms(1000)},
      {"Wed, 21 Oct 2026 07:28:00 GMT", ms(1000)},
      {"\x80", ms(1000)},
      {std::nullopt, ms(1000)},
      {"18446744073709551616", ms(1000)},
      // A server cannot park the connection: long waits are cut to the cap.
      {"59", ms(59000)},
      {"86400", ms(60000)},
      {"18446744073709551615", ms(60000)},
  };
  for (const auto& [value, wait] : cases) {
    http::Headers reply;
    // A missing value pushes no header at all, which keeps the absent case distinct from the ""
    // case, where the header is there but empty.
    if (value) reply.push_back({"retry-after", *value});
    EXPECT_EQ(retry_after_wait(reply), wait) << value.value_or("(none)");
  }
}

TEST(ClientSettings_, StatementUrlAndInitialSessionOfEachFamily) {
  ClientSettings s;
  EXPECT_EQ(statement_url(s), "http://localhost:8080/v1/statement");
  s.protocol = config::HttpProtocol::https;
  // The port is still unset, so the default moves with the scheme. It is written out even where it
  // is the scheme's usual port.
  EXPECT_EQ(statement_url(s), "https://localhost:443/v1/statement");
  s.host = "::1";
  s.port = 8443;
  EXPECT_EQ(statement_url(s), "https://[::1]:8443/v1/statement");
  // A host that already has its brackets must not get a second pair.
  s.host = "[::1]";
  EXPECT_EQ(statement_url(s), "https://[::1]:8443/v1/statement");

  // An empty user still sends its header with an empty value, whereas an empty catalog or schema
  // leaves its header out.
  s.user = "";
  auto trino = initial_session_headers(trino_family, s);
  ASSERT_TRUE(trino);
  EXPECT_EQ(pairs(*trino), (Pairs{{"X-Trino-User", ""},
                                  {"X-Trino-Transaction-Id", "NONE"},
                                  {"X-Trino-Time-Zone", "UTC"},
                                  {"X-Trino-Source", "Tessalune"}}));
  s.user = "bob";
  s.catalog = "hive";
  s.schema = "web";
  // The same settings under the other family change the prefix of every name and add the session
  // entry, which sits between the source and the catalog.
  auto presto = initial_session_headers(presto_family, s);
  ASSERT_TRUE(presto);
  EXPECT_EQ(pairs(*presto), (Pairs{{"X-Presto-User", "bob"},
                                   {"X-Presto-Transaction-Id", "NONE"},
                                   {"X-Presto-Time-Zone", "UTC"},
                                   {"X-Presto-Source", "Tessalune"},
                                   {"X-Presto-Session", "offset_clause_enabled=true"},
                                   {"X-Presto-Catalog", "hive"},
                                   {"X-Presto-Schema", "web"}}));

  // A line feed would end the header line on the wire, so the value is refused while the session
  // is being built, not when a request is sent.
  s.user = "a\nb";
  auto refused = initial_session_headers(trino_family, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Invalid header value: a\nb");
  s.user = "Zoë";  // bytes from 128 up are sent as they are
  EXPECT_TRUE(initial_session_headers(trino_family, s));

  boost::asio::io_context io;
  // Blanks cannot stand in a host name, so the URL fails to parse and no client is built. The
  // io_context is never run, which shows that the failure needs no network.
  s.host = "no such host";
  auto bad_url = statement_client_new(trino_family, s, io.get_executor());
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().kind(), TrinoErrorKind::Url);
  EXPECT_THAT(bad_url.error().display(), StartsWith("URL error: "));
}

// A coordinator that answered the same empty page for ever was followed 25 times a second for
// as long as it went on, the window's next call waiting: after `max_idle_pages` pages in a row
// with no row and no change of state the statement is given up. Pages whose state or time moves
// on are a server at work and are followed as long as they come.
TEST_F(StatementClient_, EndlessEmptyPagesWithoutAChangeAreGivenUp) {
  coordinator.on_post("SELECT stuck",
                      ScriptedCoordinator::document(page("/v1/statement/s/1") + R"(,"stats":{"state":"QUEUED"})"));
  // Each page names the next number, so no address ever repeats. Only the unchanged state and
  // time, together with the lack of rows and columns, can mark these pages as idle.
  coordinator.on_gets_starting("/v1/statement/s/", [&](const std::string& path) {
    const int n = std::stoi(path.substr(path.rfind('/') + 1));
    return ScriptedCoordinator::document(page("/v1/statement/s/" + std::to_string(n + 1)) + R"(,"stats":{"state":"RUNNING"})");
  });
  // This client also runs the second statement below, so the idle count must start afresh with
  // each statement.
  StatementClient c = client();
  auto stuck = statement(c, "SELECT stuck");
  ASSERT_FALSE(stuck);
  EXPECT_THAT(stuck.error().display(),
              ::testing::HasSubstr("the server sent 100 pages in a row without a row or a change of state"));
  // The POST, the first RUNNING page (a change), then the hundred idle ones.
  EXPECT_EQ(coordinator.requests().size(), 2u + max_idle_pages);

  coordinator.on_post("SELECT working", ScriptedCoordinator::document(page("/v1/statement/w/1")));
  coordinator.on_gets_starting("/v1/statement/w/", [&](const std::string& path) {
    // The page number doubles as the elapsed time: page 7 reports 7 ms and page 8 reports 8. The
    // state stays RUNNING, so the time alone keeps the idle count from growing across 249 pages
    // without a row, well past max_idle_pages.
    const int n = std::stoi(path.substr(path.rfind('/') + 1));
    if (n == 250) return ScriptedCoordinator::document(R"("columns":[{"name":"n","type":"bigint"}],"data":[[1]])");
    return ScriptedCoordinator::document(page("/v1/statement/w/" + std::to_string(n + 1)) +
                                         R"(,"stats":{"state":"RUNNING","elapsedTimeMillis":)" + std::to_string(n) + "}");
  });
  auto working = statement(c, "SELECT working");
  ASSERT_TRUE(working) << working.error().display();
  EXPECT_EQ(working->rows.size(), 1u);
}

// A coordinator that sends pages of rows without end: the rows stop at the answer memory
// limit with the limit's text, and no further page is asked for. A single page past the
// limit stops while it is read.
TEST_F(StatementClient_, EndlessPagesStopAtTheAnswerMemoryLimit) {
  // 1 MiB is 16 cells of 64 KiB, so the limit is reached after about 16 pages. The bound of 40
  // requests below leaves slack for how memory is counted and still proves that paging stopped.
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  tessalune::testsupport::AnswerLimit answer_limit(limit);
  const std::string cell(64 << 10, 'x');
  // The columns must come with the first document: rows that arrive before any columns are
  // dropped, and the pages would then not add up towards the limit.
  coordinator.on_post("SELECT endless",
                      ScriptedCoordinator::document(page("/v1/statement/e/1") + R"(,"columns":[{"name":"t","type":"varchar"}])"));
  coordinator.on_gets_starting("/v1/statement/e/", [&](const std::string& path) {
    const int n = std::stoi(path.substr(path.rfind('/') + 1));
    return ScriptedCoordinator::document(page("/v1/statement/e/" + std::to_string(n + 1)) + R"(,"data":[[")" + cell + R"("]])");
  });
  StatementClient c = client();
  auto endless = statement(c, "SELECT endless");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().display(), results::answer_too_large(limit));
  EXPECT_LT(coordinator.requests().size(), 40u);

  httptest::Reply huge;
  huge.headers = {{"Content-Type", "application/json"}};
  // 2^40 bytes is 1 TiB in a single reply. The test can end only if the size is checked while the
  // body is being read, not once it is complete.
  huge.generated_bytes = std::uint64_t{1} << 40;
  coordinator.on_post("SELECT huge", huge);
  auto one_page = statement(c, "SELECT huge");
  // Ends the lowered limit before the assertions, once both statements have run under it.
  answer_limit.end();
  ASSERT_FALSE(one_page);
  EXPECT_EQ(one_page.error().display(), results::answer_too_large(limit));
}

TEST_F(StatementClient_, PagesAreFollowedAndGatheredIntoOneResult) {
  // The type texts are in upper case to show that the result lower-cases them, including inside
  // ROW(...). The last piece needs the j delimiter because its text contains )", which would close
  // a plain raw string early.
  coordinator.on_post(
      "SELECT 1", ScriptedCoordinator::document(page("/v1/statement/q1/1") +
                                                R"(,"columns":[{"name":"n","type":"BIGINT"},{"name":"b","type":"varbinary"},)"
                                                R"j({"name":"r","type":"ROW(A INTEGER)"}],"stats":{"elapsedTimeMillis":3})j"));
  // An "error" member that is null is no failure, so the statement goes on to the next page. The
  // update count of 5 is the first one seen and is the one kept.
  coordinator.on_get("/v1/statement/q1/1",
                     ScriptedCoordinator::document(page("/v1/statement/q1/2") + R"(,"data":[[1,"AAE=",[1]],[-2,null,null]],)"
                                                                                R"("updateCount":5,"error":null)"));
  // Both the columns and the update count here come second and must be ignored. If the columns
  // were taken, the rows would be read against the wrong types.
  coordinator.on_get(
      "/v1/statement/q1/2",
      ScriptedCoordinator::document(page("/v1/statement/q1/3") +
                                    R"(,"columns":[{"name":"ignored","type":"x"}],"data":[[3,"",null]],"updateCount":7)"));
  // 4294967297 is 2^32 + 1, so its low 32 bits are 1. This last document also replaces the 3 ms
  // that the first one reported.
  coordinator.on_get("/v1/statement/q1/3", ScriptedCoordinator::document(R"("stats":{"elapsedTimeMillis":4294967297})"));

  auto settings = coordinator.settings();
  settings.auth = BearerAuth{"t0ken"};
  auto c = client_with(trino_family, settings);
  // The scripted reply is registered for "SELECT 1", so the statement is answered only if the
  // blanks and semicolons are removed before sending.
  auto result = statement(c, "  SELECT 1;;  ");
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", "bigint"}, {"b", "varbinary"}, {"r", "row(a integer)"}}));
  ASSERT_EQ(result->rows.size(), 3u);
  // The base64 text "AAE=" arrives as the two bytes 0 and 1, and the nested row value becomes
  // indented JSON text.
  EXPECT_EQ(result->rows[0], (Row{std::int64_t{1}, CellBytes{0, 1}, "[\n  1\n]"}));
  // An empty base64 string gives an empty byte cell and a JSON null gives a null cell, so the two
  // stay distinct.
  EXPECT_EQ(result->rows[2], (Row{std::int64_t{3}, CellBytes{}, results::CellValue()}));
  EXPECT_EQ(result->rows_affected, 5u);
  EXPECT_EQ(result->duration, 1u);  // the low 32 bits of the last page's time

  EXPECT_THAT(coordinator.conversation(),
              ElementsAre("POST SELECT 1", "GET /v1/statement/q1/1", "GET /v1/statement/q1/2", "GET /v1/statement/q1/3"));
  // Checks the page requests as well as the POST, since each of them has to carry the credentials
  // and the whole session.
  for (const auto& r : coordinator.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer t0ken") << r.target;
    EXPECT_EQ(r.header("X-Trino-User"), "alice");
    EXPECT_EQ(r.header("X-Trino-Source"), "Tessalune");
    EXPECT_EQ(r.header("X-Trino-Time-Zone"), "UTC");
    EXPECT_EQ(r.header("X-Trino-Transaction-Id"), "NONE");
    EXPECT_EQ(r.header("X-Trino-Catalog"), std::nullopt);
  }
  EXPECT_EQ(coordinator.requests()[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(coordinator.requests()[0].path, "/v1/statement");
}

TEST_F(StatementClient_, OneDocumentIsOneRequestAndRowsBeforeColumnsAreDropped) {
  // The row [1] comes in a document without columns while none are known yet, so it has no types
  // to be read by and is lost.
  coordinator.on_post("SELECT 2", ScriptedCoordinator::document(page("/p/1") + R"(,"data":[[1]])"));
  // "data" stands before "columns" inside this document, yet its row is kept: the columns of a
  // document apply to its own rows whatever the order of the members.
  coordinator.on_get("/p/1", ScriptedCoordinator::document(R"("data":[[2]],"columns":[{"name":"x","type":"integer"}])"));
  coordinator.on_post("SELECT 3", ScriptedCoordinator::document(R"("columns":[],"stats":{})"));
  auto c = client();
  auto two = statement(c, "SELECT 2");
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(two->rows, (results::Rows{Row{std::int64_t{2}}}));
  auto three = statement(c, "SELECT 3");
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->columns.empty());
  // Without an update count the field stays empty instead of becoming 0, whereas a missing elapsed
  // time does read as 0.
  EXPECT_EQ(three->rows_affected, std::nullopt);
  EXPECT_EQ(three->duration, 0u);
  EXPECT_EQ(coordinator.requests().size(), 3u);
}

TEST_F(StatementClient_, TheSessionFollowsSuccessfulRepliesOnly) {
  coordinator.on_post("USE c2.s2",
                      ScriptedCoordinator::document(page("/p/1"), {{"X-Trino-Set-Catalog", "c2"},
                                                                   {"X-Trino-Set-Schema", "s2"},
                                                                   {"X-Trino-Set-Session", "query_max_run_time=1h"}}));
  coordinator.on_get("/p/1", ScriptedCoordinator::document(""));
  // The catalog header rides on a 500 reply. Taking it would turn the catalog of every later
  // request into "c3", which the loop below would catch.
  auto failing = Reply::text(500, "");
  failing.headers.emplace_back("X-Trino-Set-Catalog", "c3");
  coordinator.on_post("SELECT 1", failing);
  // Two replies are registered for the same text and are served in order, so the 503 comes first
  // and the retry gets the document. The schema "s3" on the 503 must not reach that retry.
  auto retried = Reply::text(503, "");
  retried.headers.emplace_back("X-Trino-Set-Schema", "s3");
  coordinator.on_post("SELECT 2", retried);
  coordinator.on_post("SELECT 2", ScriptedCoordinator::document(""));
  coordinator.on_post("SELECT 3", ScriptedCoordinator::document("", {{"X-Trino-Clear-Session", "query_max_run_time"}}));
  coordinator.on_post("SELECT 4", ScriptedCoordinator::document(""));

  auto settings = coordinator.settings();
  settings.auth = BasicAuth{"alice", "s3cret"};
  auto c = client_with(trino_family, settings);
  ASSERT_TRUE(statement(c, "USE c2.s2"));
  // With an empty body, the ", Body: ..." part of the message is left out.
  EXPECT_EQ(statement(c, "SELECT 1").error().display(), "HTTP Status: 500 Internal Server Error");
  ASSERT_TRUE(statement(c, "SELECT 2"));
  ASSERT_TRUE(statement(c, "SELECT 3"));
  ASSERT_TRUE(statement(c, "SELECT 4"));

  const auto requests = coordinator.requests();
  // Two requests for USE, one for SELECT 1, two for SELECT 2 with its retry, and one each for
  // SELECT 3 and SELECT 4. SELECT 3 is therefore index 5 and SELECT 4 index 6.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].header("X-Trino-Catalog"), std::nullopt);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // The page request of the same statement already carries the new session.
    EXPECT_EQ(requests[i].header("X-Trino-Catalog"), "c2") << i;
    EXPECT_EQ(requests[i].header("X-Trino-Schema"), "s2") << i;
  }
  EXPECT_EQ(requests[1].header("X-Trino-Session"), "query_max_run_time=1h");
  // SELECT 3 still sends the property because the order to clear it comes only in its reply;
  // SELECT 4 is the first request without it.
  EXPECT_EQ(requests[5].header("X-Trino-Session"), "query_max_run_time=1h");
  // Once the last property is cleared the header is left out, not sent empty.
  EXPECT_EQ(requests[6].header("X-Trino-Session"), std::nullopt);
  for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "Basic YWxpY2U6czNjcmV0");
}

// The replies are served in order and must all be used up, so their number is also the number of
// requests expected. The waits are compared in order too.
struct RetryCase {
  const char* what;
  std::vector<Reply> replies;
  std::string outcome;  // "" for success
  std::vector<ms> waits;
};

// The body "busy" does not appear in the text of a statement that runs out of retries, which names
// the status only.
Reply status(std::uint16_t code, std::optional<std::string> retry_after = std::nullopt) {
  auto reply = Reply::text(code, "busy");
  if (retry_after) reply.headers.emplace_back("Retry-After", *retry_after);
  return reply;
}

TEST_F(StatementClient_, OverloadAndGatewayRepliesAreRetriedFiveTimes) {
  // Six retried replies cause five waits, since the sixth ends the exchange at once. In the mixed
  // case, three gateway failures and three 429 replies make up the six, so the last "2" is never
  // waited for.
  const RetryCase cases[] = {
      {"five gateway failures, then the reply",
       {status(503), status(503), status(502), status(504), status(503), ScriptedCoordinator::document("")},
       "",
       {ms(75), ms(75), ms(75), ms(75), ms(75)}},
      {"six gateway failures",
       {status(503), status(503), status(503), status(503), status(503), status(503)},
       "Request failed after 5 retries. Status: 503 Service Unavailable",
       {ms(75), ms(75), ms(75), ms(75), ms(75)}},
      {"both kinds share one budget",
       {status(502), status(502), status(502), status(429, "2"), status(429, "+2"), status(429, "2")},
       "Request failed after 5 retries. Status: 429 Too Many Requests",
       {ms(75), ms(75), ms(75), ms(2000), ms(2000)}},
      {"Retry-After is capped and defaults to a second",
       {status(429, "86400"), status(429), status(429, "0"), ScriptedCoordinator::document("")},
       "",
       {ms(60000), ms(1000), ms(0)}},
  };
  for (const auto& c : cases) {
    // A new coordinator for each case keeps replies and request counts from carrying over to the
    // next one.
    ScriptedCoordinator fresh;
    for (const auto& reply : c.replies) fresh.on_post("SELECT 1", reply);
    auto settings = fresh.settings();
    auto statement_client = client_with(trino_family, settings);
    // The fixture's record of waits outlives a case, so it is emptied before each run.
    waits.waits->clear();
    auto result = statement(statement_client, "SELECT 1");
    EXPECT_EQ(result ? std::string() : result.error().display(), c.outcome) << c.what;
    EXPECT_EQ(*waits.waits, c.waits) << c.what;
    EXPECT_EQ(fresh.requests().size(), c.replies.size()) << c.what;
  }
}

TEST_F(StatementClient_, FailuresCarryTheTextTheUserSees) {
  coordinator.on_post("a", Reply::text(404, "Not Found"));
  coordinator.on_post("b", Reply::text(401, ""));
  coordinator.on_post("c", ScriptedCoordinator::document(page("/p/1")));
  // The failure arrives inside a successful reply to a page request. Its name, message and type
  // make up the text shown, while the error code and "failureInfo" do not appear in it.
  coordinator.on_get(
      "/p/1", ScriptedCoordinator::document(R"("error":{"errorCode":1,"errorName":"SYNTAX_ERROR","errorType":"USER_ERROR",)"
                                            R"("message":"line 1:1: mismatched input 'c'","failureInfo":{"type":"x"}})"));
  // The text {"id":"q"} is 10 characters long, so the missing field is noticed at its closing
  // brace, which is the column 10 of the expected message.
  coordinator.on_post("d", Reply::json(200, R"({"id":"q"})"));
  // A single base64 character cannot encode a whole byte, so one bad cell fails the entire
  // statement.
  coordinator.on_post("e", ScriptedCoordinator::document(R"("columns":[{"name":"b","type":"varbinary"}],"data":[["A"]])"));
  coordinator.on_post("f", Reply::text(418, "multi\nline"));
  // One client runs all six statements, so a failed statement must leave it fit for the next.
  auto c = client();
  EXPECT_EQ(statement(c, "a").error().display(), "HTTP Status: 404 Not Found, Body: Not Found");
  EXPECT_EQ(statement(c, "b").error().display(), "HTTP Status: 401 Unauthorized");
  EXPECT_EQ(statement(c, "c").error().display(), "SYNTAX_ERROR: line 1:1: mismatched input 'c' (USER_ERROR)");
  EXPECT_THAT(statement(c, "d").error().display(),
              StartsWith("HTTP: kind=decode, cause=missing field `stats` at line 1 column 10"));
  EXPECT_EQ(statement(c, "e").error().display(), "Base64 decode error: Invalid input length: 1");
  EXPECT_EQ(statement(c, "f").error().display(), "HTTP Status: 418 I'm a teapot, Body: multi\nline");
}

// A coordinator with password authentication refuses a missing or wrong credential with its own
// words; the right one is sent on the statement and on each of its pages.
TEST_F(StatementClient_, APasswordCoordinatorRefusesAMissingOrWrongCredential) {
  coordinator.require_password("ada", "e2e-secret");
  coordinator.on_post("SELECT 1", ScriptedCoordinator::document(page("/p/1")));
  coordinator.on_get("/p/1", ScriptedCoordinator::document(R"("columns":[{"name":"x","type":"integer"}],"data":[[1]])"));
  struct Case {
    const char* what;
    std::optional<Credentials> auth;
    const char* shown;
  };
  const Case cases[] = {
      {"no credential", std::nullopt, "HTTP Status: 401 Unauthorized, Body: Unauthorized"},
      {"a wrong password", BasicAuth{"ada", "not the password"},
       "HTTP Status: 401 Unauthorized, Body: Access Denied: Invalid credentials"},
      {"another user's name", BasicAuth{"bob", "e2e-secret"},
       "HTTP Status: 401 Unauthorized, Body: Access Denied: Invalid credentials"},
      {"a token where a password is asked", BearerAuth{"e2e-secret"}, "HTTP Status: 401 Unauthorized, Body: Unauthorized"},
  };
  for (const auto& c : cases) {
    auto settings = coordinator.settings();
    // The session's user is "ada" in each case, even where the credential names "bob", so the
    // outcome depends on the Authorization header alone.
    settings.user = "ada";
    settings.auth = c.auth;
    auto refused = client_with(trino_family, settings);
    auto answered = statement(refused, "SELECT 1");
    ASSERT_FALSE(answered) << c.what;
    EXPECT_EQ(answered.error().display(), c.shown) << c.what;
  }
  EXPECT_TRUE(waits.waits->empty()) << "a refusal is not retried";

  auto settings = coordinator.settings();
  settings.user = "ada";
  settings.auth = BasicAuth{"ada", "e2e-secret"};
  auto admitted = client_with(trino_family, settings);
  auto answered = statement(admitted, "SELECT 1");
  ASSERT_TRUE(answered) << answered.error().display();
  EXPECT_EQ(answered->rows, (results::Rows{Row{std::int64_t{1}}}));
  // Four refused statements cost one POST each. The fifth is admitted and goes on to its page.
  EXPECT_THAT(coordinator.conversation(),
              ElementsAre("POST SELECT 1", "POST SELECT 1", "POST SELECT 1", "POST SELECT 1", "POST SELECT 1", "GET /p/1"));
}

TEST_F(StatementClient_, PageAddressesOnAnotherServerAreNotFollowed) {
  // A second live server that would answer the page if asked, so its empty request list below
  // proves that the address was refused before anything was sent.
  ScriptedCoordinator elsewhere;
  const std::string other_port = "\"nextUri\":\"" + elsewhere.url("/v1/statement/q/1") + "\"";
  const std::string other_host = "\"nextUri\":\"http://localhost:" + std::to_string(coordinator.port()) + "/v1/statement/q/1\"";
  const std::string other_scheme =
      "\"nextUri\":\"https://127.0.0.1:" + std::to_string(coordinator.port()) + "/v1/statement/q/1\"";
  // The case of a scheme carries no meaning in a URL, so this address has the same origin once
  // parsed. Comparing raw text prefixes would wrongly refuse it.
  const std::string same_spelled_apart = "\"nextUri\":\"HTTP://127.0.0.1:" + std::to_string(coordinator.port()) + "/p/1\"";
  coordinator.on_post("a", ScriptedCoordinator::document(other_port));
  coordinator.on_post("b", ScriptedCoordinator::document(other_host));
  coordinator.on_post("c", ScriptedCoordinator::document(other_scheme));
  coordinator.on_post("d", ScriptedCoordinator::document(same_spelled_apart));
  coordinator.on_get("/p/1", ScriptedCoordinator::document(""));
  elsewhere.on_get("/v1/statement/q/1", ScriptedCoordinator::document(""));

  auto settings = coordinator.settings();
  settings.auth = BasicAuth{"alice", "s3cret"};
  auto c = client_with(trino_family, settings);
  for (const char* sql : {"a", "b", "c"}) {
    auto refused = statement(c, sql);
    ASSERT_FALSE(refused) << sql;
    EXPECT_THAT(refused.error().display(), HasSubstr("leads to another server")) << sql;
    EXPECT_THAT(refused.error().display(), StartsWith("HTTP: kind=builder")) << sql;
  }
  EXPECT_TRUE(statement(c, "d"));
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_THAT(coordinator.conversation(), ElementsAre("POST a", "POST b", "POST c", "POST d", "GET /p/1"));
}

TEST_F(StatementClient_, AServerThatIsNotThereFailsAtTheFirstStatement) {
  ClientSettings settings;
  {
    // Borrows a port from a server that is destroyed at the closing brace, so nothing should be
    // listening there when the statement is sent.
    httptest::ScriptedServer gone;
    settings.host = "127.0.0.1";
    settings.port = gone.port();
  }
  // Building the client succeeds although the server is gone, because no connection is made until
  // a statement runs.
  auto c = client_with(trino_family, settings);
  auto result = statement(c, "SELECT 1");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().display(), StartsWith("HTTP: kind=connect"));
}

TEST_F(StatementClient_, ACopyKeepsItsOwnSession) {
  coordinator.on_post("SET SESSION a = 1", ScriptedCoordinator::document("", {{"X-Trino-Set-Session", "a=1"}}));
  auto original = client();
  // The copy shares the HTTP client and the credentials but owns its session headers, so the reply
  // to its statement changes the copy and leaves the original as it was.
  auto copy = original;
  ASSERT_TRUE(statement(copy, "SET SESSION a = 1"));
  EXPECT_EQ(session_value(copy.session_headers, "X-Trino-Session"), "a=1");
  EXPECT_EQ(session_value(original.session_headers, "X-Trino-Session"), std::nullopt);
}

}  // namespace
}  // namespace tessalune::trino

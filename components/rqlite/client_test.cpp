// The rqlite client against a scripted server on loopback that records every request.
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "rqlite/client.hpp"
#include "testsupport/run.hpp"

namespace tessalune::rqlite {
namespace {

using httptest::Reply;

// Each test gets its own runtime and scripted server. The runtime is declared first because the
// executor of client() and the runner both come from it: members are destroyed in reverse order,
// so it outlives the server and the runner.
class RqliteClientTest : public ::testing::Test {
 protected:
  core::Runtime runtime;
  httptest::ScriptedServer server;

  RqliteClientSettings settings() const {
    RqliteClientSettings s;
    s.host = "127.0.0.1";
    s.port = server.port();
    return s;
  }
  RqliteClient client(RqliteClientSettings s) {
    auto made = rqlite_client_new(std::move(s), runtime.executor());
    // EXPECT rather than ASSERT, because ASSERT_TRUE returns without a value and so does not
    // compile in a function that returns a client.
    EXPECT_TRUE(made) << made.error().display();
    return std::move(*made);
  }
  RqliteClient client() { return client(settings()); }
  testsupport::Runner run{runtime};
};

TEST(RqliteEndpoints, BuildsTheFiveUrlsFromHostPortAndScheme) {
  struct Case {
    std::string host;
    std::uint16_t port;
    bool plain;
    std::string query_url;
  };
  // A bare IPv6 address gains brackets, and one that already has them must not gain a second pair.
  // The last row pins that port 80 disappears from an http URL, so the text is not a plain join of
  // host and port.
  const Case cases[] = {
      {"localhost", 4001, true, "http://localhost:4001/db/query?blob_array"},
      {"localhost", 4001, false, "https://localhost:4001/db/query?blob_array"},
      {"::1", 4001, true, "http://[::1]:4001/db/query?blob_array"},
      {"[::1]", 4001, true, "http://[::1]:4001/db/query?blob_array"},
      {"db.example", 80, true, "http://db.example/db/query?blob_array"},  // the scheme's port is implied
  };
  for (const auto& c : cases) {
    RqliteClientSettings s;
    s.host = c.host;
    s.port = c.port;
    s.plain_http = c.plain;
    auto urls = rqlite_endpoints(s);
    ASSERT_TRUE(urls) << c.host;
    EXPECT_EQ(urls->query_url, c.query_url);
  }
  // Default settings give localhost, port 4001, plain http and no credentials, which is why the
  // authorization value must be absent and not merely empty.
  RqliteClientSettings s;
  auto urls = rqlite_endpoints(s);
  ASSERT_TRUE(urls);
  EXPECT_EQ(urls->execute_url, "http://localhost:4001/db/execute");
  EXPECT_EQ(urls->transaction_url, "http://localhost:4001/db/execute?transaction");
  EXPECT_EQ(urls->request_url, "http://localhost:4001/db/request?blob_array&timings");
  EXPECT_EQ(urls->status_url, "http://localhost:4001/status");
  EXPECT_FALSE(urls->authorization);

  // The other settings stay as they were, so the failure comes from the host alone. Just the
  // prefix is compared, since what follows is the URL parser's wording.
  s.host = "";
  auto empty = rqlite_endpoints(s);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), RqliteErrorKind::Url);
  EXPECT_TRUE(empty.error().display().starts_with("URL error: ")) << empty.error().display();
}

TEST_F(RqliteClientTest, SelectPostsOneStatementAndConvertsTheRows) {
  // The outer "time" is not a member of RqliteBody, so it is skipped. The second column mixes a
  // byte array with a null, and the first holds a negative number.
  server.enqueue(Reply::json(200, R"({"results": [{"columns": ["id", "b"], "types": ["integer", "blob"],
                                        "values": [[1, [0, 255]], [-2, null]]}], "time": 0.001})"));
  auto rows = run(rqlite_select(client(), "SELECT \"id\", b FROM t"));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0][1], CellValue(CellBlob{{0, 255}}));
  EXPECT_EQ((*rows)[1][0], CellValue(std::int64_t{-2}));

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/db/query?blob_array");
  // The statement itself contains plain quotes; they appear here escaped because the body is a
  // JSON array holding the SQL as one string.
  EXPECT_EQ(request.body, R"(["SELECT \"id\", b FROM t"])");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "Tessalune");
  EXPECT_FALSE(request.header("Authorization"));
}

TEST_F(RqliteClientTest, CredentialsTravelAsBasicAuthenticationOnly) {
  auto s = settings();
  // An empty password still counts as credentials: the header is sent and the colon after the user
  // stays.
  s.credentials = std::pair<std::string, std::string>("alice", "");
  // An empty result object has no error member, which is enough for an execute to succeed.
  server.enqueue(Reply::json(200, R"({"results": [{}]})"));
  ASSERT_TRUE(run(rqlite_execute(client(s), "DELETE FROM t")));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/db/execute");
  EXPECT_EQ(request.header("Authorization"), "Basic YWxpY2U6");  // "alice:"
}

TEST_F(RqliteClientTest, QueryPairsColumnsAndTypesAndTakesTheServerTime) {
  // Three columns but two types: the pairing ends with the shorter list, so "c" gets no
  // RqliteColumn while its cell stays in the row. A rows_affected of 0 must arrive as a present 0,
  // not as absent, and 1.5 seconds become 1500 ms.
  server.enqueue(Reply::json(200, R"({"results": [{"columns": ["a", "b", "c"], "types": ["integer", "text"],
                                        "values": [[1, "x", 3]], "rows_affected": 0, "time": 1.5}]})"));
  auto result = run(rqlite_query(client(), "SELECT 1"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<RqliteColumn>{{"a", "integer"}, {"b", "text"}}));
  EXPECT_EQ(result->rows.at(0).size(), 3u);  // rows are not cut to the columns
  EXPECT_EQ(result->rows_affected, 0u);
  EXPECT_EQ(result->duration_ms, 1500u);
  EXPECT_EQ(server.requests().at(0).target, "/db/request?blob_array&timings");

  // The fraction is cut, never rounded: 0.0005 s is 0.5 ms and gives 0, 0.0123 s is 12.3 ms and
  // gives 12. Values that do not fit the unsigned result go to its nearer end, so -1 s gives 0 and
  // 1e30 s the maximum.
  EXPECT_EQ(rqlite_duration_ms(std::nullopt), 0u);
  EXPECT_EQ(rqlite_duration_ms(0.0005f), 0u);
  EXPECT_EQ(rqlite_duration_ms(0.0123f), 12u);
  EXPECT_EQ(rqlite_duration_ms(-1.0f), 0u);
  EXPECT_EQ(rqlite_duration_ms(1e30f), UINT32_MAX);
}

// Regression: an earlier statement's failure was hidden when the last statement succeeded.
TEST_F(RqliteClientTest, AnErrorInAnyStatementOfARequestIsReported) {
  // The first statement fails and the second returns a row, so looking at the last result alone
  // would report success.
  const std::string reply = R"({"results": [{"error": "no such table: missing"}, {"values": [[1]]}]})";
  // A handler instead of a queued reply, since four requests need the same answer. It captures the
  // reply text by reference, so every request has to finish inside this test body.
  server.set_handler([&](const httptest::ReceivedRequest&) { return Reply::json(200, reply); });
  auto c = client();
  auto rows = run(rqlite_select(c, "SELECT * FROM missing; SELECT 1"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().display(), "Response: no such table: missing");
  EXPECT_EQ(run(rqlite_query(c, "x")).error().display(), "Response: no such table: missing");
  // Execute and transaction hand back no rows, yet they too must look through the results for an
  // error.
  EXPECT_EQ(run(rqlite_execute(c, "x")).error().display(), "Response: no such table: missing");
  EXPECT_EQ(run(rqlite_transaction(c, {"a", "b"})).error().display(), "Response: no such table: missing");
}

TEST_F(RqliteClientTest, FailingRepliesBecomeTheirTexts) {
  auto c = client();
  // Each reply is queued just before the request that consumes it, so a case that sent no request
  // would shift the replies of those after it.
  server.enqueue(Reply::text(503, "not leader"));
  EXPECT_EQ(run(rqlite_select(c, "SELECT 1")).error().display(),
            "Response: HTTP Status: 503 Service Unavailable, Message: not leader");
  // With an empty body the ", Message: " part is left out altogether.
  server.enqueue(Reply::text(401, ""));
  EXPECT_EQ(run(rqlite_execute(c, "SELECT 1")).error().display(), "Response: HTTP Status: 401 Unauthorized");
  // A query needs a last result to return, so an empty list is an error here, while the same reply
  // counts as success for the transaction below.
  server.enqueue(Reply::json(200, R"({"results": []})"));
  EXPECT_EQ(run(rqlite_query(c, "SELECT 1")).error().display(), "Response: No results");
  // The document itself is well formed and the cell fails later, in the conversion. That is why
  // the text starts with "Response: " and not with the decode failure of the next case.
  server.enqueue(Reply::json(200, R"({"results": [{"values": [[{"a": 1}]]}]})"));
  EXPECT_EQ(run(rqlite_select(c, "SELECT 1")).error().display(), "Response: Unsupported 'object' value.");
  // The key is "result", not "results": the required member is missing, so a 200 reply still
  // fails, as an Http error of the decode kind.
  server.enqueue(Reply::json(200, R"({"result": []})"));
  auto undecodable = run(rqlite_select(c, "SELECT 1"));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().kind(), RqliteErrorKind::Http);
  EXPECT_TRUE(undecodable.error().display().starts_with("HTTP: kind=decode, cause=missing field `results`"))
      << undecodable.error().display();

  // A transaction with no statements still asks, and an empty result list is its success.
  server.enqueue(Reply::json(200, R"({"results": []})"));
  EXPECT_TRUE(run(rqlite_transaction(c, {})));
  EXPECT_EQ(server.requests().back().body, "[]");
  server.enqueue(Reply::json(200, R"({"results": [{}, {}]})"));
  EXPECT_TRUE(run(rqlite_transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"})));
  // The x delimiter is needed because the expected body contains a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(server.requests().back().body, R"x(["INSERT INTO t VALUES (1)","INSERT INTO t VALUES (2)"])x");
  EXPECT_EQ(server.requests().back().target, "/db/execute?transaction");
}

TEST_F(RqliteClientTest, StatusReadsBothVersions) {
  server.enqueue(Reply::json(200, R"({"build": {"version": "v8.36.2"}, "store": {"sqlite3": {"version": "3.46.1"}}})"));
  auto status = run(rqlite_status(client()));
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(status->build.version, "v8.36.2");
  EXPECT_EQ(status->store.sqlite3.version, "3.46.1");
  EXPECT_EQ(server.requests().at(0).method, "GET");
  EXPECT_EQ(server.requests().at(0).target, "/status");
  // The body is not JSON, so this passes only if the status code is judged before the body is read
  // as a status document.
  server.enqueue(Reply::text(404, "missing"));
  EXPECT_EQ(run(rqlite_status(client())).error().display(), "Response: HTTP Status: 404 Not Found, Message: missing");
}

TEST_F(RqliteClientTest, NoErrorTextNamesTheUserOrPassword) {
  auto s = settings();
  s.credentials = std::pair<std::string, std::string>("alice", "s3cret-pw");
  // The port was copied into the settings before the stop, so the client still has a valid URL to
  // fail on. Building the client afterwards works because it sends nothing.
  server.stop();  // nothing listens any more: the request fails to connect
  auto failed = run(rqlite_select(client(s), "SELECT 1"));
  ASSERT_FALSE(failed);
  const std::string text = failed.error().display();
  EXPECT_TRUE(text.starts_with("HTTP: kind=connect")) << text;
  EXPECT_EQ(text.find("alice"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// The fixture's server speaks plain HTTP, so this test makes its own runtime and a server with TLS
// options.
TEST(RqliteTls, ASelfSignedCertificateIsAcceptedOnlyWithTheCheckOff) {
  core::Runtime runtime;
  httptest::ServerOptions options;
  options.tls = true;
  httptest::ScriptedServer server(options);
  server.set_handler([](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"results": [{}]})"); });
  RqliteClientSettings s;
  s.host = "127.0.0.1";
  s.port = server.port();
  s.plain_http = false;
  // The server and its certificate stay the same in both rounds and a fresh client is built for
  // each, so the setting alone decides the outcome: failure with false, success with true.
  for (const bool off : {false, true}) {
    s.certificate_check_off = off;
    auto client = rqlite_client_new(s, runtime.executor());
    ASSERT_TRUE(client);
    auto done = core::block_on(runtime, rqlite_execute(*client, "SELECT 1"));
    EXPECT_EQ(done.has_value(), off) << (done ? std::string() : done.error().display());
    if (!done) {
      // The certificate is refused during the TLS handshake, before any HTTP is exchanged, so it
      // is reported as a connect failure.
      EXPECT_TRUE(done.error().display().starts_with("HTTP: kind=connect")) << done.error().display();
    }
  }
}

// A hostile server's endless reply stops at the answer memory limit with the limit's text;
// one that never answers fails at the stall limit as a time-out.
TEST_F(RqliteClientTest, EndlessRepliesStopAtTheLimitAndSilentOnesAtTheStallLimit) {
  // The limit is 2^20 bytes (1 MiB) and the generated reply 2^40 (1 TiB), about a million times
  // more, so the request can finish in reasonable time only by giving up early.
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  tessalune::testsupport::AnswerLimit answer_limit(limit);
  Reply endless;
  endless.headers = {{"Content-Type", "application/json"}};
  endless.generated_bytes = std::uint64_t{1} << 40;
  server.enqueue(endless);
  auto big = run(rqlite_select(client(), "SELECT * FROM t"));
  // Ended before the second half, so that the stall case does not run under the small limit.
  answer_limit.end();
  ASSERT_FALSE(big);
  // Compared as a whole, because this kind of error is displayed without a prefix.
  EXPECT_EQ(big.error().display(), results::answer_too_large(limit));

  Reply silent = Reply::json(200, R"({"results":[]})");
  // The delay of 20 s is a hundred times the 200 ms stall limit set below, so the reply cannot win
  // the race. The limit then shows up in the text as 0.2 s.
  silent.delay_before_head = std::chrono::milliseconds(20000);
  server.enqueue(silent);
  RqliteClientSettings s = settings();
  s.stall_limit = std::chrono::milliseconds(200);
  auto stalled = run(rqlite_select(client(s), "SELECT 1"));
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().display().starts_with("HTTP: kind=timeout, cause=the server sent nothing for 0.2 s"))
      << stalled.error().display();
}

}  // namespace
}  // namespace tessalune::rqlite

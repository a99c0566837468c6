// The D1 client against a scripted raw-query endpoint on loopback.
#include <gtest/gtest.h>

#include "cloudflare-d1/client.hpp"
#include "core/runtime.hpp"
#include "httptest/server.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"

namespace tessalune::cloudflare_d1 {
namespace {

using httptest::Reply;

// Gives each test its own runtime and scripted server. The runner refers to the runtime, which is
// declared first and therefore destroyed last.
class D1ClientTest : public ::testing::Test {
 protected:
  core::Runtime runtime;
  httptest::ScriptedServer server;
  D1Client client() {
    // The server's URL ends in a slash, which is why the request targets expected below begin with
    // "//client".
    auto made = d1_client_new(server.url("/"), "acc", "db1", "tok", runtime.executor());
    EXPECT_TRUE(made) << made.error().display();
    return std::move(*made);
  }
  testsupport::Runner run{runtime};
};

TEST(D1Endpoint, JoinsTheOriginAsStored) {
  EXPECT_EQ(d1_endpoint_text(std::nullopt, "a", "b"), "https://api.cloudflare.com/client/v4/accounts/a/d1/database/b/raw");
  // The origin's own slash is kept, which doubles the one before "client".
  EXPECT_EQ(d1_endpoint_text(std::string("http://127.0.0.1:9/"), "a", "b"),
            "http://127.0.0.1:9//client/v4/accounts/a/d1/database/b/raw");
  core::Runtime runtime(1);
  // An empty origin is not the same as none: it does not fall back to the default, and the text
  // left over has no scheme or host to parse.
  auto empty = d1_client_new(std::string(""), "a", "b", "t", runtime.executor());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), D1ErrorKind::Url);
  EXPECT_TRUE(empty.error().display().starts_with("URL error: ")) << empty.error().display();
  EXPECT_TRUE(empty.error().display().ends_with("\n'/client/v4/accounts/a/d1/database/b/raw'")) << empty.error().display();
  // A login written into the origin never reaches the text.
  auto login = d1_client_new(std::string("http://alice:s3cret@[::zz]"), "a", "b", "t", runtime.executor());
  // "[::zz]" is no valid IPv6 address, so parsing fails and the error has to show a URL whose
  // origin held a login.
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().display().find("s3cret"), std::string::npos) << login.error().display();
  EXPECT_EQ(login.error().display().find("alice"), std::string::npos) << login.error().display();
}

TEST_F(D1ClientTest, QueryPostsTheTextAndReadsTheLastResult) {
  // The two results differ in columns, rows, changes and duration, so reading the first one by
  // mistake would fail the checks below.
  server.enqueue(Reply::json(200, R"({"result": [
      {"results": {"columns": ["x"], "rows": [[0]]}, "meta": {"changes": 9, "duration": 9}},
      {"results": {"columns": ["id", "b"], "rows": [[1, [7]], [2, null]]}, "meta": {"changes": 2, "duration": 2.5}}],
      "success": true})"));
  auto result = run(d1_query(client(), "SELECT 1; SELECT id, b FROM t"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<D1Column>{{"id", ""}, {"b", ""}}));
  ASSERT_EQ(result->rows.size(), 2u);
  // The cell [7] is an array of bytes and becomes a blob of one byte.
  EXPECT_EQ(result->rows[0][1], CellValue(CellBlob{{7}}));
  EXPECT_EQ(result->rows_affected, 2u);
  // The service's 2.5 is a half and rounds away from zero to 3.
  EXPECT_EQ(result->duration_ms, 3u);

  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "//client/v4/accounts/acc/d1/database/db1/raw");
  EXPECT_EQ(request.body, R"({"sql":"SELECT 1; SELECT id, b FROM t"})");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Content-Type"), "application/json");

  // One case for each path: below a half, exactly a half, a half above an even number (3, where
  // rounding to even would give 2), a negative, and a value far past 32 bits.
  for (auto [ms, want] :
       std::vector<std::pair<float, std::uint32_t>>{{0.4f, 0}, {0.5f, 1}, {2.5f, 3}, {-3.2f, 0}, {1e20f, UINT32_MAX}})
    EXPECT_EQ(d1_duration_ms(ms), want) << ms;
}

// An id is one path segment: whatever it holds, the token goes to that database's endpoint only.
TEST_F(D1ClientTest, IdsStayOnePathSegmentEach) {
  // One handler answers every request, so no reply has to be queued per id. It carries one empty
  // result because d1_execute fails on a reply with none.
  server.set_handler([](const httptest::ReceivedRequest&) {
    return Reply::json(200, R"({"result":[{"results":{"columns":[],"rows":[]},"meta":{"changes":0,"duration":0}}]})");
  });
  // The ids try to leave their segment by slashes and dots, by a query or fragment mark, by a
  // backslash, and by text that is already percent-encoded. "..." is only dots but no step along a
  // path, so it has to be accepted.
  const std::pair<std::string, std::string> ids[] = {
      {"acc/../../../user/tokens?x=1#f", "db"},
      {"acc", "../../../../accounts/other/d1/database/db2/raw?"},
      {"a\\b", "..."},
      {"a%2F..", "%2E%2E"},
  };
  for (const auto& [account, database] : ids) {
    auto made = d1_client_new(server.url("/"), account, database, "tok", runtime.executor());
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(run(d1_execute(*made, "SELECT 1"))) << account << " " << database;
  }
  std::vector<std::string> targets;
  for (const auto& r : server.requests()) targets.push_back(r.target);
  // The targets are compared in the order of the ids. In the last one each "%" became "%25", so
  // decoding once gives back the id as it was typed and not a slash or dots.
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "//client/v4/accounts/acc%2F..%2F..%2F..%2Fuser%2Ftokens%3Fx%3D1%23f/d1/database/db/raw",
                "//client/v4/accounts/acc/d1/database/..%2F..%2F..%2F..%2Faccounts%2Fother%2Fd1%2Fdatabase%2Fdb2%2Fraw%3F/raw",
                "//client/v4/accounts/a%5Cb/d1/database/%2E%2E%2E/raw",
                "//client/v4/accounts/a%252F../d1/database/%252E%252E/raw",
            }));
  // An id of only dots would be read as a step along the path, however it is written.
  for (const auto& [account, database] : std::vector<std::pair<std::string, std::string>>{{"..", "db"}, {"acc", "."}}) {
    auto made = d1_client_new(server.url("/"), account, database, "tok", runtime.executor());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), D1ErrorKind::Url);
    EXPECT_TRUE(made.error().display().starts_with("URL error: an account or database id of \".\" or \"..\" cannot be"))
        << made.error().display();
  }
  // Still the four requests from the loop above: the refused ids sent nothing.
  EXPECT_EQ(server.requests().size(), 4u);
}

// Each reply is queued just before the call that uses it, so a call added here needs its own reply
// in the same order.
TEST_F(D1ClientTest, FailuresBecomeTheirTexts) {
  auto c = client();
  server.enqueue(Reply::json(
      401,
      R"({"errors": [{"code": 10000, "message": "first"}, {"code": 10001, "message": "Authentication error"}], "success": false})"));
  // Of the two entries only the last one, code 10001, reaches the text.
  EXPECT_EQ(run(d1_execute(c, "SELECT 1")).error().display(),
            "Response: HTTP Status: 401 Unauthorized, Code: 10001, Message: Authentication error");
  // Without entries there is no code or message to show, so the text stops after the status.
  server.enqueue(Reply::json(500, R"({"errors": []})"));
  EXPECT_EQ(run(d1_select(c, "SELECT 1")).error().display(), "Response: HTTP Status: 500 Internal Server Error");
  server.enqueue(Reply::text(502, "<html>bad gateway</html>"));
  EXPECT_TRUE(run(d1_select(c, "SELECT 1")).error().display().starts_with("HTTP: kind=decode"));
  // A success with an empty list is an error too, as there is no last result to answer with.
  server.enqueue(Reply::json(200, R"({"result": []})"));
  EXPECT_EQ(run(d1_query(c, "SELECT 1")).error().display(), "Response: No results");
  // The meta object lacks "changes", which is required, so the reply fails to read instead of
  // counting 0 rows changed.
  server.enqueue(Reply::json(200, R"({"result": [{"results": {"columns": [], "rows": []}, "meta": {"duration": 1}}]})"));
  auto meta = run(d1_query(c, "SELECT 1"));
  ASSERT_FALSE(meta);
  EXPECT_TRUE(meta.error().display().starts_with("HTTP: kind=decode, cause=missing field `changes`")) << meta.error().display();
  // The cell is the array [1.0]. Its number is written as a fraction and does not count as a byte,
  // so the JSON reads well and the failure comes from the cell conversion.
  server.enqueue(Reply::json(
      200, R"({"result": [{"results": {"columns": ["a"], "rows": [[[1.0]]]}, "meta": {"changes": 0, "duration": 1}}]})"));
  EXPECT_EQ(run(d1_select(c, "SELECT 1")).error().display(), "Response: Invalid blob value.");
}

// A hostile endpoint's endless reply stops at the answer memory limit with the limit's text;
// one that never answers fails at the request's time limit.
TEST_F(D1ClientTest, EndlessRepliesStopAtTheLimitAndSilentOnesAtTheTimeLimit) {
  // 1 MiB, against a reply of 2^40 bytes (1 TiB) below: the call can only finish in reasonable
  // time if the body is cut off while it arrives.
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  tessalune::testsupport::AnswerLimit answer_limit(limit);
  Reply endless;
  endless.headers = {{"Content-Type", "application/json"}};
  endless.generated_bytes = std::uint64_t{1} << 40;
  server.enqueue(endless);
  auto big = run(d1_select(client(), "SELECT * FROM t"));
  // The lowered limit ends before the second half, which is about time and not size.
  answer_limit.end();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), results::answer_too_large(limit));

  Reply silent = Reply::json(200, R"({"result":[],"success":true})");
  // The server holds its reply for 20 s while the client gives up after 200 ms. Were the time
  // limit ignored, the empty result list would arrive and the error would be "No results", which
  // the last check tells apart.
  silent.delay_before_head = std::chrono::milliseconds(20000);
  server.enqueue(silent);
  auto made = d1_client_new(server.url("/"), "acc", "db1", "tok", runtime.executor(), std::chrono::milliseconds(200));
  ASSERT_TRUE(made);
  auto stalled = run(d1_select(*made, "SELECT 1"));
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().display().starts_with("HTTP: kind=timeout, cause=")) << stalled.error().display();
}

}  // namespace
}  // namespace tessalune::cloudflare_d1

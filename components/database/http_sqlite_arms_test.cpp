// The rqlite and Cloudflare D1 arms through the layer's operations, from a saved configuration
// to scripted servers on loopback that record every request.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "batch-insert/lib.hpp"
#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "httptest/server.hpp"
#include "testsupport/run.hpp"

namespace tessalune::database {
namespace {

using httptest::Reply;

// The fixture gives each test a scripted server of its own, and both configurations point at it,
// so the request counts a test checks start from zero. Connecting either engine sends no request,
// which is why the counts after a connect hold only the statements.
class HttpSqliteArms : public ::testing::Test {
 protected:
  core::Runtime runtime;
  httptest::ScriptedServer server;

  // Built from `runtime`, so it must stay declared after it: members are initialized in
  // declaration order and destroyed in reverse.
  testsupport::Runner run{runtime};
  config::ConnectionConfig rqlite_config() const {
    config::RqliteConfig c;
    c.host = "127.0.0.1";
    c.port = server.port();
    c.readonly = true;  // read by nothing: writes still go out
    return config::ConnectionConfig(c);
  }
  config::ConnectionConfig d1_config() const {
    config::CloudflareD1Config c;
    c.account_id = "acc";
    c.database_id = "db";
    c.api_token = "tok";
    // Replaces the service's origin with the loopback server; the arm appends the account and
    // database path itself, as the target checked in the D1 test shows.
    c.api_origin = server.url("");
    return config::ConnectionConfig(c);
  }
  // One column whose random range is 7 to 7, so every row is the same. The rows are cut into
  // statements of `per_statement` rows, the last one taking the rest: 250 rows by 100 make three
  // statements of 100, 100 and 50.
  static batch_insert::BatchInsertStatements inserts(std::uint64_t rows, std::uint64_t per_statement) {
    batch_insert::BatchInsertOptions options;
    options.entry = "t";
    options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
    options.count = rows;
    auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
    // The total comes from `rows`, not `options.count`, because `options` has been moved from by
    // now.
    return batch_insert::BatchInsertStatements(std::move(*generator), per_statement, rows);
  }
};

TEST_F(HttpSqliteArms, RqliteTestsConnectsAndAnswersThroughTheLayer) {
  // Each endpoint gets a different answer, so the values checked below also show which endpoint an
  // operation used: the integer 1 comes from the request endpoint, the text "x" from the query
  // endpoint. Execute and transaction match neither target and get the plain acknowledgement at
  // the end.
  server.set_handler([](const httptest::ReceivedRequest& r) {
    if (r.path == "/status")
      return Reply::json(200, R"({"build": {"version": "v8.36.2"}, "store": {"sqlite3": {"version": "3.46.1"}}})");
    if (r.target == "/db/request?blob_array&timings")
      return Reply::json(200, R"({"results": [{"columns": ["n"], "types": ["integer"], "values": [[1]], "time": 0.25}]})");
    if (r.target == "/db/query?blob_array") return Reply::json(200, R"({"results": [{"columns": ["n"], "values": [["x"]]}]})");
    return Reply::json(200, R"({"results": [{"rows_affected": 1}]})");
  });
  EXPECT_EQ(run(database_test(rqlite_config())).value(), "rqlite: v8.36.2, SQLite: v3.46.1");
  auto window = run(database_connect(rqlite_config()));
  ASSERT_TRUE(window) << window.error().display();
  auto result = run(database_query(*window, "SELECT 1"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", "integer"}}));
  EXPECT_EQ(result->rows, (Rows{Row{std::int64_t{1}}}));
  // The reply's time of 0.25 is in seconds and the result's duration in milliseconds, hence 250.
  EXPECT_EQ(result->duration, 250u);
  EXPECT_EQ(run(database_select(*window, "SELECT n FROM t")).value(), (Rows{Row{"x"}}));
  EXPECT_TRUE(run(database_execute(*window, "INSERT INTO t VALUES (1)")));
  EXPECT_TRUE(run(database_transaction(*window, {"INSERT INTO t VALUES (2)", "DELETE FROM t"})));
  // The whole transaction travels as one JSON array in one request, so the last recorded body
  // holds both statements.
  EXPECT_EQ(server.requests().back().body, R"x(["INSERT INTO t VALUES (2)","DELETE FROM t"])x");

  // An empty host makes no usable URL, and both connect and test must report that as an error of
  // their own kind.
  config::RqliteConfig empty_host;
  empty_host.host = "";
  auto refused = run(database_connect(config::ConnectionConfig(empty_host)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("URL error: ")) << refused.error().display();
  EXPECT_TRUE(run(database_test(config::ConnectionConfig(empty_host))).error().display().starts_with("URL error: "));
}

TEST_F(HttpSqliteArms, RqliteBatchInsertStopsAtTheFirstFailure) {
  auto window = run(database_connect(rqlite_config()));
  ASSERT_TRUE(window);
  server.set_handler(
      [](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"results": [{"rows_affected": 100}]})"); });
  EXPECT_TRUE(run(database_batch_insert(*window, inserts(250, 100))));
  EXPECT_EQ(server.requests().size(), 3u);
  // Zero rows make no statement at all: the insert succeeds and the request count stays at three.
  EXPECT_TRUE(run(database_batch_insert(*window, inserts(0, 100))));
  EXPECT_EQ(server.requests().size(), 3u);

  // The HTTP status is still 200 here, so the failure can only be found by reading the result's
  // error field.
  server.set_handler(
      [](const httptest::ReceivedRequest&) { return Reply::json(200, R"({"results": [{"error": "disk full"}]})"); });
  auto failed = run(database_batch_insert(*window, inserts(250, 100)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Response: disk full");
}

TEST_F(HttpSqliteArms, D1TestsWithoutAVersionAndRunsTransactionsStatementByStatement) {
  // The columns come without types, which the window shows as an empty type name, and the duration
  // of 0.5 must come out as 1 rather than be cut to 0.
  const std::string ok =
      R"({"result": [{"results": {"columns": ["n"], "rows": [[1]]}, "meta": {"changes": 0, "duration": 0.5}}]})";
  server.set_handler([&](const httptest::ReceivedRequest& r) {
    // Matches the table name in the transaction's second statement, so exactly that one is
    // refused.
    if (r.body.find("fail") != std::string::npos)
      return Reply::json(400, R"({"errors": [{"code": 7500, "message": "no such table: fail"}]})");
    return Reply::json(200, ok);
  });
  auto tested = run(database_test(d1_config()));
  ASSERT_TRUE(tested) << tested.error().display();
  // The test itself succeeded; what is empty is the optional version inside its answer.
  EXPECT_FALSE(*tested);
  EXPECT_EQ(server.requests().at(0).body, R"({"sql":"SELECT 1"})");
  EXPECT_EQ(server.requests().at(0).target, "/client/v4/accounts/acc/d1/database/db/raw");

  auto window = run(database_connect(d1_config()));
  ASSERT_TRUE(window) << window.error().display();
  auto result = run(database_query(*window, "SELECT n FROM t"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", ""}}));
  EXPECT_EQ(result->rows_affected, 0u);
  EXPECT_EQ(result->duration, 1u);

  // Earlier operations have already sent requests, so the transaction is counted from here: one
  // request for the statement that succeeds and one for the one that fails.
  const std::size_t before = server.requests().size();
  auto failed =
      run(database_transaction(*window, {"INSERT INTO t VALUES (1)", "INSERT INTO fail VALUES (2)", "INSERT INTO t VALUES (3)"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Response: HTTP Status: 400 Bad Request, Code: 7500, Message: no such table: fail");
  EXPECT_EQ(server.requests().size(), before + 2);  // the third statement is never sent
  // An empty transaction succeeds without a request.
  EXPECT_TRUE(run(database_transaction(*window, {})));
  EXPECT_EQ(server.requests().size(), before + 2);

  config::CloudflareD1Config no_origin;
  no_origin.api_origin = "";
  auto refused = run(database_connect(config::ConnectionConfig(no_origin)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("URL error: ")) << refused.error().display();
}

// The handler tracks how many requests it is serving at once and keeps the highest number seen.
// With 25 one-row statements there are more than the cap of twenty, so the cap has something to
// hold back; the lower bound shows that the inserts really overlap.
TEST_F(HttpSqliteArms, D1BatchInsertKeepsAtMostTwentyInFlight) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  server.set_handler([&](const httptest::ReceivedRequest&) {
    const int now = ++running;
    int seen = most.load();
    // Raises the peak without a lock. A failed exchange reloads `seen`, so the loop ends once this
    // count is stored or another thread has stored one at least as high: with `now` 5 and `seen`
    // 3, if another thread stores 6 first, `seen` becomes 6 and the 6 is kept.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holds the request long enough for others to arrive; with instant replies the peak could stay
    // at one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --running;
    return Reply::json(200, R"({"result": [{"results": {"columns": [], "rows": []}, "meta": {"changes": 1, "duration": 0}}]})");
  });
  auto window = run(database_connect(d1_config()));
  ASSERT_TRUE(window);
  EXPECT_TRUE(run(database_batch_insert(*window, inserts(25, 1))));
  EXPECT_EQ(server.requests().size(), 25u);
  EXPECT_LE(most.load(), 20);
  EXPECT_GT(most.load(), 1);
}

// A stalled statement (the server holds its reply for a minute) is let go of at once by Stop and
// by a close: the statement answers, the server sees its connection closed, and the window's
// next statement runs. rqlite has no cancel, so Stop says the server may still run it.
TEST_F(HttpSqliteArms, StopAndCloseAbortAStalledRqliteStatementAndReleaseItsConnection) {
  using namespace std::chrono_literals;
  server.set_handler([](const httptest::ReceivedRequest& r) {
    if (r.body.find("stall") != std::string::npos) {
      Reply stalled = Reply::json(200, R"({"results": []})");
      // Longer than each wait below (10 and 20 seconds), so a wait that succeeds cannot be due to
      // the reply arriving.
      stalled.delay_before_head = 60s;
      return stalled;
    }
    Reply reply = Reply::json(200, R"({"results": [{"columns": ["n"], "types": ["integer"], "values": [[1]]}]})");
    reply.close_after = true;  // no pooled connection: the server is idle only when the stalled one is closed
    return reply;
  });
  auto window = run(database_connect(rqlite_config()));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Idle);
  // The number of requests the server should have received so far. Each pass adds two, the stalled
  // statement and the one after it, so the passes wait for the first and the third request.
  std::size_t sent = 0;
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "Stop");
    // `run` blocks until its task answers, so the stalled query needs a thread of its own while
    // this one presses Stop or closes. The future of std::async waits for that thread when
    // destroyed, also when an ASSERT leaves the test early.
    auto stalled = std::async(std::launch::async, [&] { return run(database_query(*window, "SELECT 'stall'")); });
    // Stop and close must find the statement running. Without this wait they could come before it
    // was sent, and Stop would answer Idle.
    ASSERT_TRUE(server.wait_for_requests(++sent, 10s));
    if (close)
      run(database_abandon(*window));
    else
      EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Unsupported);
    ASSERT_EQ(stalled.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(stalled.get());
    EXPECT_TRUE(server.wait_for_idle(20s));
    auto next = run(database_query(*window, "SELECT 1"));
    ++sent;
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->rows, (Rows{Row{std::int64_t{1}}}));
  }
}

}  // namespace
}  // namespace tessalune::database

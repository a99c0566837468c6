// The ClickHouse and Databend arms through the layer's operations, from a saved configuration
// to the scripted servers: both kinds test, connect and answer; ClickHouse runs a batch's
// statements one at a time in the window's session; Databend brackets a transaction.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>

#include "batch-insert/lib.hpp"
#include "clickhouse/scripted_server.hpp"
#include "database/connect.hpp"
#include "database/drive_test_support.hpp"
#include "database/operations.hpp"
#include "databend/scripted_server.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"

namespace tessalune::database {
namespace {

// database_abandon as a task with a value, for the test's runner.
Task<bool> abandoned(DatabaseConnection connection) {
  co_await database_abandon(std::move(connection));
  co_return true;
}

using clickhouse::testing::ScriptedClickHouse;
using databend::testing::ScriptedDatabend;
using ::testing::ElementsAre;

class HttpEngineArms : public ::testing::Test {
 protected:
  testsupport::Runner run{io};
  config::ConnectionConfig clickhouse_config() const {
    config::ClickHouseConfig c;
    c.host = "127.0.0.1";
    c.port = ch.port();
    c.database = "shop";
    return config::ConnectionConfig(c);
  }
  config::ConnectionConfig databend_config() const {
    config::DatabendConfig c;
    c.host = "127.0.0.1";
    c.port = db.port();
    return config::ConnectionConfig(c);
  }
  static batch_insert::BatchInsertStatements inserts(std::uint64_t count) {
    batch_insert::BatchInsertOptions options;
    options.entry = "t";
    options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
    options.count = count;
    auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
    return batch_insert::BatchInsertStatements(std::move(*generator), 100, count);
  }
  static std::string outcome(const Result<void, DatabaseError>& r) { return r ? "<succeeded>" : r.error().display(); }
  template <class T>
  std::future<std::optional<T>> start(Task<T> task) {
    return testing::start_on(io, std::move(task));
  }
  bool drive_until(const std::function<bool()>& done) { return testing::drive_until(io, done); }
  // Closes the window, or presses Stop, which must reach the server, while its statement runs.
  void stop_or_close(const DatabaseConnection& window, bool close) {
    if (close) {
      run(abandoned(window));
    } else {
      EXPECT_EQ(run(database_cancel(window)).value(), CancelOutcome::Sent);
    }
  }
  template <class T>
  static bool ready(const std::future<T>& f) {
    return testing::ready(f);
  }
  // A reply held for a minute: only an abort ends it sooner.
  static httptest::Reply stalled(httptest::Reply reply) {
    reply.delay_before_head = std::chrono::seconds(60);
    return reply;
  }
  // No pooled connections: the server is idle only once every connection is closed.
  static httptest::Reply closing(httptest::Reply reply) {
    reply.close_after = true;
    return reply;
  }

  boost::asio::io_context io;
  ScriptedClickHouse ch{""};  // the default user without a password, as a config without one reaches it
  ScriptedDatabend db{""};
};

TEST_F(HttpEngineArms, ClickHouseTestsConnectsAndAnswersThroughTheLayer) {
  ch.on("SELECT concat('ClickHouse version: ', version());",
        ScriptedClickHouse::result(R"([{"name":"v","type":"String"}])", R"([["ClickHouse version: 24.8.1"]])"));
  ch.on("SELECT n FROM t", ScriptedClickHouse::result(R"([{"name":"n","type":"UInt64"}])", R"([["1"],["2"]])", "4000000"));
  ch.on("DROP TABLE x", ScriptedClickHouse::exception(404, "Code: 60. DB::Exception: Unknown table"));
  auto version = run(database_test(clickhouse_config()));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, "ClickHouse version: 24.8.1");

  auto window = run(database_connect(clickhouse_config()));
  ASSERT_TRUE(window) << window.error().display();
  auto result = run(database_query(*window, "SELECT n FROM t"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", "uint64"}}));
  EXPECT_EQ(result->rows, (Rows{Row{std::uint64_t{1}}, Row{std::uint64_t{2}}}));
  EXPECT_EQ(result->duration, 4u);
  EXPECT_EQ(outcome(run(database_execute(*window, "DROP TABLE x"))),
            "Error: HTTP Status: 404 Not Found, Message: Code: 60. DB::Exception: Unknown table");
  for (const auto& r : ch.requests()) EXPECT_EQ(ScriptedClickHouse::query_value(r.query, "database"), "shop");
}

// An endless reply reaches the window as the answer memory limit's failure, whichever HTTP
// engine sent it.
TEST_F(HttpEngineArms, EndlessRepliesFailAsTheAnswerMemoryLimit) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 20;
  const tessalune::testsupport::AnswerLimit answer_limit(limit);
  httptest::Reply endless;
  endless.headers = {{"Content-Type", "application/json"}};
  endless.generated_bytes = std::uint64_t{1} << 40;
  ch.on("SELECT endless", endless);
  db.on_post("SELECT endless", endless);
  for (const auto& config : {clickhouse_config(), databend_config()}) {
    auto window = run(database_connect(config));
    ASSERT_TRUE(window) << window.error().display();
    auto result = run(database_query(*window, "SELECT endless"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), DatabaseErrorKind::AnswerTooLarge);
    EXPECT_EQ(result.error().display(), results::answer_too_large(limit));
  }
}

TEST_F(HttpEngineArms, AClickHouseTransactionStopsAtItsFirstFailure) {
  ch.on("A", ScriptedClickHouse::ack());
  ch.on("B", ScriptedClickHouse::exception(500, "Code: 62. Syntax error"));
  auto window = run(database_connect(clickhouse_config()));
  ASSERT_TRUE(window);
  EXPECT_EQ(outcome(run(database_transaction(*window, {"A", "B", "C"}))),
            "Error: HTTP Status: 500 Internal Server Error, Message: Code: 62. Syntax error");
  EXPECT_THAT(ch.statements(), ElementsAre("A", "B"));
}

// The server refuses a second request of a session while one runs: the batch's statements
// share the window's session, so they go one at a time, and the first failure ends the batch.
TEST_F(HttpEngineArms, AClickHouseBatchRunsInTheWindowsSessionOneRequestAtATime) {
  ch.hold_each_request(std::chrono::milliseconds(10));
  int seen = 0;
  std::mutex mutex;
  ch.otherwise([&](const httptest::ReceivedRequest&) {
    std::lock_guard lock(mutex);
    return ++seen == 5 ? ScriptedClickHouse::exception(500, "Code: 241. Memory limit") : ScriptedClickHouse::ack();
  });
  auto window = run(database_connect(clickhouse_config()));
  ASSERT_TRUE(window);
  EXPECT_TRUE(run(database_batch_insert(*window, inserts(350))));
  EXPECT_EQ(ch.requests().size(), 4u);
  EXPECT_EQ(outcome(run(database_batch_insert(*window, inserts(1000)))),
            "Error: HTTP Status: 500 Internal Server Error, Message: Code: 241. Memory limit");
  EXPECT_EQ(ch.max_overlap(), 1);
  // Nothing after the failing statement: the fifth request of the run was the last.
  EXPECT_EQ(ch.requests().size(), 5u);
  std::set<std::string> sessions;
  for (const auto& r : ch.requests()) sessions.insert(*ScriptedClickHouse::query_value(r.query, "session_id"));
  EXPECT_EQ(sessions.size(), 1u);
}

// Stop and a close let go of a stalled statement at once and ask the server to kill it by the
// query id it ran under, outside the session (which is still busy with it); the window's next
// statement then runs in the same session.
TEST_F(HttpEngineArms, StopAndCloseKillAStalledClickHouseStatementByItsQueryId) {
  // The server lists the statement it kills.
  ch.otherwise([](const httptest::ReceivedRequest& r) {
    if (r.body.starts_with("KILL QUERY")) return closing(httptest::Reply::text(200, "waiting\tid\tdefault\tSELECT sleep(60)\n"));
    return closing(ScriptedClickHouse::ack());
  });
  auto window = run(database_connect(clickhouse_config()));
  ASSERT_TRUE(window);
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Idle);
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "Stop");
    ch.on("SELECT sleep(60)", stalled(ScriptedClickHouse::ack()));
    ch.on("SELECT 1", closing(ScriptedClickHouse::result(R"([{"name":"n","type":"UInt8"}])", R"([["1"]])")));
    const std::size_t before = ch.requests().size();
    auto query = start(database_query(*window, "SELECT sleep(60)"));
    ASSERT_TRUE(drive_until([&] { return ch.requests().size() > before; }));
    stop_or_close(*window, close);
    ASSERT_TRUE(drive_until([&] { return ready(query); }));
    EXPECT_FALSE(*query.get());
    const auto requests = ch.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto query_id = ScriptedClickHouse::query_value(requests[before].query, "query_id");
    ASSERT_TRUE(query_id && !query_id->empty());
    EXPECT_EQ(requests[before + 1].body, "KILL QUERY WHERE query_id = '" + *query_id + "'");
    EXPECT_FALSE(ScriptedClickHouse::query_value(requests[before + 1].query, "session_id"));
    EXPECT_TRUE(ch.server().wait_for_idle(std::chrono::seconds(20)));

    auto next = run(database_query(*window, "SELECT 1"));
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->rows, (Rows{Row{std::uint8_t{1}}}));
    EXPECT_EQ(ScriptedClickHouse::query_value(ch.requests().back().query, "session_id"),
              ScriptedClickHouse::query_value(requests[before].query, "session_id"));
  }
}

TEST_F(HttpEngineArms, DatabendTestsConnectsAndAnswersThroughTheLayer) {
  db.on_post("SELECT version();",
             ScriptedDatabend::page(R"j("schema":[{"name":"version()","type":"String"}],"data":[["v1.2.600"]])j"));
  db.on_post("SELECT 1 AS n",
             ScriptedDatabend::page(R"("schema":[{"name":"n","type":"UInt8"}],"data":[["1"]],"affect":{"count":0})"));
  db.on_post("no rows", ScriptedDatabend::page());
  auto version = run(database_test(databend_config()));
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ(*version, "v1.2.600");
  // Defaults reach the server: user root, database default.
  EXPECT_EQ(db.requests()[0].header("Authorization"), "Basic cm9vdDo=");
  EXPECT_THAT(db.requests()[0].body, ::testing::HasSubstr(R"("database":"default")"));

  auto window = run(database_connect(databend_config()));
  ASSERT_TRUE(window);
  auto result = run(database_query(*window, "SELECT 1 AS n"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->rows, (Rows{Row{std::uint8_t{1}}}));
  EXPECT_EQ(result->rows_affected, 0u);

  db.on_post("SELECT version();", ScriptedDatabend::page());
  auto empty = run(database_test(databend_config()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "IO error: Received no result of type 'String'");
}

TEST_F(HttpEngineArms, ADatabendTransactionRollsBackAfterItsFailingStatement) {
  db.on_post("BEGIN", ScriptedDatabend::page(R"("session":{"txn_state":"Active"})"));
  db.on_post("A", ScriptedDatabend::page());
  db.on_post("B", ScriptedDatabend::page(R"("state":"Failed")"));
  db.on_post("ROLLBACK", ScriptedDatabend::page());
  auto window = run(database_connect(databend_config()));
  ASSERT_TRUE(window);
  EXPECT_EQ(outcome(run(database_transaction(*window, {"A", "B", "C"}))), "Query failed: the server reported no error");
  EXPECT_THAT(db.conversation(), ElementsAre("POST BEGIN", "POST A", "POST B", "POST ROLLBACK"));
  // The session BEGIN opened travels with every statement after it.
  EXPECT_THAT(db.requests()[1].body, ::testing::HasSubstr(R"("session":{"txn_state":"Active"})"));
}

TEST_F(HttpEngineArms, ADatabendBatchRunsOnCopiesWhoseSessionsStayWithThem) {
  db.otherwise([](const httptest::ReceivedRequest&) { return ScriptedDatabend::page(R"("session":{"database":"batch"})"); });
  auto window = run(database_connect(databend_config()));
  ASSERT_TRUE(window);
  EXPECT_TRUE(run(database_batch_insert(*window, inserts(250))));
  EXPECT_EQ(db.requests().size(), 3u);
  const auto* connection = std::get_if<DatabendConnection>(&*window);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(json::to_text(*connection->state->client.session), R"({"database":"default","settings":{"format_null_as_str":"0"}})");
}

// Stop and a close let go of a Databend statement whose page stalls and post its kill address;
// the window's next statement then runs on the same client.
TEST_F(HttpEngineArms, StopAndCloseAbortAStalledDatabendStatementAndPostItsKill) {
  auto window = run(database_connect(databend_config()));
  ASSERT_TRUE(window);
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Idle);
  for (const std::string id : {"d1", "d2"}) {
    const bool close = id == "d2";
    SCOPED_TRACE(close ? "close" : "Stop");
    const std::string page = "/v1/query/" + id + "/page/1";
    const std::string kill = "/v1/query/" + id + "/kill";
    db.on_post("SELECT slow",
               ScriptedDatabend::page(R"("state":"Running","next_uri":")" + page + R"(","kill_uri":")" + kill + "\""));
    db.on_get(page, stalled(ScriptedDatabend::page(R"("state":"Running")")));
    db.on_post_to(kill, closing(httptest::Reply::text(200, "")));
    db.on_post("SELECT 1", closing(ScriptedDatabend::page(R"("schema":[{"name":"n","type":"UInt8"}],"data":[["1"]])")));
    const std::size_t before = db.requests().size();
    auto query = start(database_query(*window, "SELECT slow"));
    ASSERT_TRUE(drive_until([&] { return db.requests().size() == before + 2; }));
    stop_or_close(*window, close);
    ASSERT_TRUE(drive_until([&] { return ready(query); }));
    EXPECT_FALSE(*query.get());
    EXPECT_EQ(run(database_query(*window, "SELECT 1")).value().rows, (Rows{Row{std::uint8_t{1}}}));
    const auto conversation = db.conversation();
    EXPECT_THAT(std::vector<std::string>(conversation.begin() + static_cast<std::ptrdiff_t>(before), conversation.end()),
                ElementsAre("POST SELECT slow", "GET " + page, "POST " + kill, "POST SELECT 1"));
    EXPECT_EQ(db.requests()[before + 2].header("Authorization"), "Basic cm9vdDo=");
  }
}

}  // namespace
}  // namespace tessalune::database

// The engine operations on a window's Trino or Presto connection: the lock a transaction holds,
// transaction ids, rollback and commit answers, the test's version text, and batch copies.
#include <gmock/gmock.h>

#include "database/trino_arm.hpp"
#include "testsupport/run.hpp"
#include "trino/scripted_server.hpp"

namespace tessalune::database {
namespace {

using httptest::Reply;
using ::testing::ElementsAre;
using trino::BasicAuth;
using trino::BearerAuth;
using trino::HeaderFamily;
using trino::presto_family;
using trino::session_value;
using trino::trino_family;
using trino::testing::ScriptedCoordinator;

// Drives the coordinator operations against a scripted HTTP server. A test first queues replies
// under the exact SQL text they answer, then runs an operation, and last compares both the answer
// and the recorded requests, in their order and with their headers. The script has to be in place
// before the operation starts. Transaction ids, catalogs and session properties arrive in reply
// headers and show up in later request headers, so the recorded headers are how the tests observe
// a window's session. The last test needs no server and checks only how configurations become
// settings.
class Coordinator_ : public trino::testing::CoordinatorTest {
 protected:
  CoordinatorConnection connection(const HeaderFamily& family = trino_family) { return coordinator_connection(client(family)); }
  // The fixed type and message decide the text the tests expect: `failed("B_FAILED")` is displayed
  // as "B_FAILED: no (USER_ERROR)". The name is pasted into raw JSON without escaping, so it must
  // hold no quote or backslash.
  static Reply failed(const std::string& name) {
    return ScriptedCoordinator::document(R"("error":{"errorCode":1,"errorName":")" + name +
                                         R"(","errorType":"USER_ERROR","message":"no"})");
  }
};

// Starts the transaction without waiting for it, then runs a select on the same window. Both use
// one session, so the order of the recorded requests shows which of them held the lock.
TEST_F(Coordinator_, ATransactionKeepsTheWindowsOtherStatementsOutUntilItEnds) {
  // The opening reply is slow, so the window's select is queued while the transaction runs.
  auto opened = ScriptedCoordinator::document("", {{"X-Trino-Started-Transaction-Id", "t1"}});
  opened.delay_before_head = std::chrono::milliseconds(100);
  coordinator.on_post("START TRANSACTION", opened);
  coordinator.on_post("INSERT INTO t VALUES 1", ScriptedCoordinator::document(R"("updateCount":1)"));
  coordinator.on_post("INSERT INTO t VALUES 2", ScriptedCoordinator::document(R"("updateCount":1)"));
  coordinator.on_post("COMMIT", ScriptedCoordinator::document("", {{"X-Trino-Clear-Transaction-Id", "true"}}));
  coordinator.on_post("SELECT 1", ScriptedCoordinator::document(R"("columns":[{"name":"_col0","type":"integer"}],"data":[[1]])"));

  auto window = connection();
  // The first statement is given with a closing semicolon but scripted without one: "INSERT INTO t
  // VALUES 1;" must reach the server as "INSERT INTO t VALUES 1".
  auto transaction =
      testsupport::start_on(io, coordinator_transaction(window, {"INSERT INTO t VALUES 1;", "INSERT INTO t VALUES 2"}));
  auto rows = run(coordinator_select(window, "SELECT 1"));
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(*rows, (results::Rows{results::Row{std::int64_t{1}}}));
  // A wait of zero is the point: the select can only have finished after the transaction let the
  // lock go, so the transaction's result must be there already.
  ASSERT_EQ(transaction.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(*transaction.get());

  EXPECT_THAT(coordinator.conversation(), ElementsAre("POST START TRANSACTION", "POST INSERT INTO t VALUES 1",
                                                      "POST INSERT INTO t VALUES 2", "POST COMMIT", "POST SELECT 1"));
  std::vector<std::string> ids;
  for (const auto& r : coordinator.requests()) ids.push_back(r.header("X-Trino-Transaction-Id").value_or("-"));
  // One id for each of the five requests: the opening sends "NONE", its reply names t1, both
  // inserts and the COMMIT carry t1, and the clearing header on the COMMIT's reply puts the select
  // back to "NONE".
  EXPECT_THAT(ids, ElementsAre("NONE", "t1", "t1", "t1", "NONE"));
  EXPECT_FALSE(window.session->lock.is_locked());
}

// Each case gives its replies, the requests expected in order and the displayed answer. The
// statements are the same in every case, so only the script decides where the transaction stops.
TEST_F(Coordinator_, AFailingStatementIsRolledBackAndAnswered) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Reply>> script;
    std::vector<std::string> sent;
    std::string answer;  // "" for success
  };
  const auto ok = ScriptedCoordinator::document("");
  const Case cases[] = {
      {"the rollback works: the statement's failure",
       {{"START TRANSACTION", ok}, {"a", ok}, {"b", failed("B_FAILED")}, {"ROLLBACK", ok}},
       {"POST START TRANSACTION", "POST a", "POST b", "POST ROLLBACK"},
       "B_FAILED: no (USER_ERROR)"},
      {"the rollback fails too: its failure",
       {{"START TRANSACTION", ok}, {"a", ok}, {"b", failed("B_FAILED")}, {"ROLLBACK", failed("ROLLBACK_FAILED")}},
       {"POST START TRANSACTION", "POST a", "POST b", "POST ROLLBACK"},
       "ROLLBACK_FAILED: no (USER_ERROR)"},
      {"a failing opening sends nothing more",
       {{"START TRANSACTION", Reply::text(503, "")}},
       {"POST START TRANSACTION", "POST START TRANSACTION", "POST START TRANSACTION", "POST START TRANSACTION",
        "POST START TRANSACTION", "POST START TRANSACTION"},
       "Request failed after 5 retries. Status: 503 Service Unavailable"},
      {"a failing commit is answered with no rollback",
       {{"START TRANSACTION", ok}, {"a", ok}, {"b", ok}, {"c", ok}, {"COMMIT", failed("COMMIT_FAILED")}},
       {"POST START TRANSACTION", "POST a", "POST b", "POST c", "POST COMMIT"},
       "COMMIT_FAILED: no (USER_ERROR)"},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps replies left unused by one case, and its recorded requests,
    // out of the next.
    ScriptedCoordinator fresh;
    for (const auto& [sql, reply] : c.script) {
      // The 503 is queued 1 + 5 = 6 times, which matches the six openings in that case's expected
      // requests: one first try and five retries.
      fresh.on_post(sql, reply);
      // The opening's failure is retried: script it for every try.
      if (reply.status == 503)
        for (int i = 0; i < 5; ++i) fresh.on_post(sql, reply);
    }
    auto window = coordinator_connection(client_with(trino_family, fresh.settings()));
    // "b;" is sent as "b". When it fails, "c" must not be sent at all, which is why the two
    // rollback cases list no "POST c".
    auto answer = run(coordinator_transaction(window, {"a", "b;", "c"}));
    EXPECT_EQ(answer ? std::string() : answer.error().display(), c.answer) << c.what;
    if (!answer) {
      EXPECT_EQ(answer.error().kind(), DatabaseErrorKind::Trino) << c.what;
    }
    EXPECT_EQ(fresh.conversation(), c.sent) << c.what;
    // Checked on success and failure alike: a lock left held after a failed transaction would
    // block the window's next statement for good.
    EXPECT_FALSE(window.session->lock.is_locked()) << c.what;
  }
}

// With no statements the opening and the commit are still sent. Running it on the Presto family
// also shows that the header prefix follows the family: X-Presto- instead of X-Trino-.
TEST_F(Coordinator_, AnEmptyTransactionIsOpenedAndCommitted) {
  coordinator.on_post("START TRANSACTION", ScriptedCoordinator::document(""));
  coordinator.on_post("COMMIT", ScriptedCoordinator::document(""));
  EXPECT_TRUE(run(coordinator_transaction(connection(presto_family), {})));
  EXPECT_THAT(coordinator.conversation(), ElementsAre("POST START TRANSACTION", "POST COMMIT"));
  EXPECT_EQ(coordinator.requests()[0].header("X-Presto-Transaction-Id"), "NONE");
}

// The two families ask for their version with different SQL, so each has its own scripted
// statement. The Presto reply holds a null cell, which has to come back as an error and not as an
// empty version.
TEST_F(Coordinator_, TheTestAnswersTheVersionCellOfEachFamily) {
  coordinator.on_post(
      "SELECT concat('Trino version: ', version())",
      ScriptedCoordinator::document(R"("columns":[{"name":"_col0","type":"varchar"}],"data":[["Trino version: 435"]])"));
  coordinator.on_post("SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1",
                      ScriptedCoordinator::document(R"("columns":[{"name":"_col0","type":"varchar"}],"data":[[null]])"));
  auto trino = run(coordinator_test(&trino_family, coordinator.settings()));
  ASSERT_TRUE(trino) << trino.error().display();
  EXPECT_EQ(*trino, "Trino version: 435");
  auto presto = run(coordinator_test(&presto_family, coordinator.settings()));
  ASSERT_FALSE(presto);
  EXPECT_EQ(presto.error().display(), "IO error: Received no result of type 'String'");

  auto settings = coordinator.settings();
  // A carriage return cannot stand in a header value, so these settings are refused with the
  // offending value in the message, and the error still carries the kind of the family asked for.
  settings.user = "a\rb";
  auto refused = run(coordinator_test(&presto_family, settings));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DatabaseErrorKind::Presto);
  EXPECT_EQ(refused.error().display(), "Invalid header value: a\rb");
}

// Three statements run in turn on one window. The catalog set by the reply to USE must be in the
// header of the request after it.
TEST_F(Coordinator_, QueryAndExecuteRunOnTheWindowsSession) {
  coordinator.on_post("USE hive.web", ScriptedCoordinator::document("", {{"X-Trino-Set-Catalog", "hive"}}));
  coordinator.on_post(
      "SELECT 1",
      ScriptedCoordinator::document(R"("columns":[{"name":"x","type":"INTEGER"}],"data":[[1]],"stats":{"elapsedTimeMillis":7})"));
  coordinator.on_post("DROP TABLE t", failed("TABLE_NOT_FOUND"));
  auto window = connection();
  ASSERT_TRUE(run(coordinator_execute(window, "USE hive.web")));
  auto result = run(coordinator_query(window, "SELECT 1"));
  ASSERT_TRUE(result);
  // The server's "INTEGER" is reported in lower case as "integer", and the duration below is the 7
  // of elapsedTimeMillis in the reply.
  EXPECT_EQ(result->columns, (std::vector<results::SqlColumn>{{"x", "integer"}}));
  EXPECT_EQ(result->duration, 7u);
  auto dropped = run(coordinator_execute(window, "DROP TABLE t"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().display(), "TABLE_NOT_FOUND: no (USER_ERROR)");
  EXPECT_EQ(coordinator.requests()[1].header("X-Trino-Catalog"), "hive");
}

// A batch insert works on a copy of the window's client. The first insert's reply sets a=1, and
// neither the window nor the copy's next insert may see it.
TEST_F(Coordinator_, BatchCopiesKeepTheirSessionChangesToThemselves) {
  coordinator.on_post("INSERT INTO t VALUES (1)", ScriptedCoordinator::document("", {{"X-Trino-Set-Session", "a=1"}}));
  coordinator.on_post("INSERT INTO t VALUES (2)", failed("INSERT_FAILED"));
  auto window = connection();
  auto copy = run(coordinator_client_copy(window));
  // Taking the copy must not leave the window's lock held, or the window could run nothing while
  // the batch goes on.
  EXPECT_FALSE(window.session->lock.is_locked());
  EXPECT_TRUE(run(coordinator_run_query(copy, "INSERT INTO t VALUES (1)")));
  auto failed_insert = run(coordinator_run_query(copy, "INSERT INTO t VALUES (2)"));
  ASSERT_FALSE(failed_insert);
  EXPECT_EQ(failed_insert.error().kind(), DatabaseErrorKind::Trino);
  EXPECT_EQ(session_value(window.session->client.session_headers, "X-Trino-Session"), std::nullopt);
  // The copy was taken by value: the second insert ran with the copy's first session.
  EXPECT_EQ(coordinator.requests()[1].header("X-Trino-Session"), std::nullopt);
}

TEST(CoordinatorSettings, ReadsTheConfigurationAndRefusesATunnel) {
  config::TrinoConfig trino;
  trino.host = "h";
  trino.user = "u";
  trino.auth = config::PasswordAuth<config::TrinoEngine>{"p"};
  trino.catalog = "c";
  auto settings = coordinator_settings(trino);
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->auth);
  const auto& basic = std::get<BasicAuth>(*settings->auth);
  EXPECT_EQ(basic.user, "u");
  EXPECT_EQ(basic.password, "p");
  EXPECT_EQ(settings->catalog, "c");

  config::PrestoConfig presto;
  presto.auth = config::JwtAuth<config::PrestoEngine>{"t"};
  // The settings are a temporary that lives until the end of the full expression, so reading the
  // token through it here is valid; a reference kept for a later line would dangle.
  EXPECT_EQ(std::get<BearerAuth>(*coordinator_settings(presto)->auth).token, "t");
  presto.auth = config::NoAuth<config::PrestoEngine>{};
  EXPECT_FALSE(coordinator_settings(presto)->auth);

  // A configured tunnel carries every connection of the client; without one there is none.
  EXPECT_FALSE(coordinator_settings(presto)->connector);
  // A default SSH configuration is enough, since only the presence of a connector is checked and
  // no connection is opened.
  presto.proxy = config::ProxyConfig(config::SshProxyConfig{});
  EXPECT_TRUE(coordinator_settings(presto)->connector);
}

}  // namespace
}  // namespace tessalune::database

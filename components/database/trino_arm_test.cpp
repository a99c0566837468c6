// The Trino arm through the layer's operations, from a saved configuration to a scripted
// coordinator: both kinds connect and answer, a transaction keeps the window's lock, and a
// batch insert runs its statements on copies whose session changes never reach the window.
#include <gmock/gmock.h>

#include <chrono>
#include <future>

#include "batch-insert/lib.hpp"
#include "database/connect.hpp"
#include "database/drive_test_support.hpp"
#include "database/operations.hpp"
#include "trino/scripted_server.hpp"

namespace tessalune::database {
namespace {

// database_abandon as a task with a value, for the test's runner.
Task<bool> abandoned(DatabaseConnection connection) {
  // The handle is a copy that shares the window's session, so the caller can go on using its own
  // handle afterwards.
  co_await database_abandon(std::move(connection));
  co_return true;
}

using trino::testing::ScriptedCoordinator;

// Each test scripts the replies it expects to need, then drives the layer's operations against a
// coordinator on loopback. Replies are registered by statement text, and the coordinator records
// the requests, so a test can check what was sent as well as what came back.
class TrinoArm_ : public trino::testing::CoordinatorTest {
 protected:
  // A template because the two kinds have configuration types of their own with the same field
  // names. Authentication and proxy keep their defaults here, and a test that needs a password
  // sets it afterwards.
  template <class Config>
  Config coordinator_config() const {
    Config c;
    c.host = "127.0.0.1";
    c.port = coordinator.port();
    c.user = "ada";
    c.catalog = "tpch";
    return c;
  }
  // `data` is spliced in as raw JSON, an array of rows: [["a"]] is one row with one cell. The
  // document names no next page, so the statement is complete with this first reply.
  static httptest::Reply rows(const std::string& data) {
    return ScriptedCoordinator::document(R"("columns":[{"name":"_col0","type":"varchar"}],"data":)" + data);
  }
};

TEST_F(TrinoArm_, BothKindsTestConnectAndQueryThroughTheLayer) {
  // Each family has a version statement of its own, and the Presto one reads a system table.
  coordinator.on_post("SELECT concat('Trino version: ', version())", rows(R"([["Trino version: 451"]])"));
  coordinator.on_post("SELECT concat('Presto version: ', node_version) FROM system.runtime.nodes LIMIT 1",
                      rows(R"([["Presto version: 0.287"]])"));
  coordinator.on_post("SELECT 'a'", rows(R"([["a"]])"));
  coordinator.on_post("SELECT 'b'", rows(R"([["b"]])"));

  // The record's type picks the kind. Both records hold the same values and point at the same
  // server, so differences in the requests come from the family.
  const config::ConnectionConfig trino_config(coordinator_config<config::TrinoConfig>());
  const config::ConnectionConfig presto_config(coordinator_config<config::PrestoConfig>());
  EXPECT_EQ(run(database_test(trino_config)).value(), "Trino version: 451");
  EXPECT_EQ(run(database_test(presto_config)).value(), "Presto version: 0.287");

  auto trino = run(database_connect(trino_config));
  ASSERT_TRUE(trino) << trino.error().display();
  auto presto = run(database_connect(presto_config));
  ASSERT_TRUE(presto) << presto.error().display();
  // The statement goes in with a semicolon, while the scripted reply is registered for the text
  // without one.
  EXPECT_EQ(run(database_query(*trino, "SELECT 'a';")).value().columns, (std::vector<SqlColumn>{{"_col0", "varchar"}}));
  EXPECT_EQ(run(database_select(*presto, "SELECT 'b'")).value(), (Rows{Row{"b"}}));
  const auto requests = coordinator.requests();
  // Two version statements and two window statements make four. A connect that sent something
  // would raise the count and shift the indexes below, where 2 is the Trino query and 3 the Presto
  // select.
  ASSERT_EQ(requests.size(), 4u);
  // The catalog is the same, but the header's prefix follows the family picked when the client was
  // built.
  EXPECT_EQ(requests[2].header("X-Trino-Catalog"), "tpch");
  EXPECT_EQ(requests[3].header("X-Presto-Catalog"), "tpch");
}

// The connection form's Test, and a window's statements, show a coordinator's refusal of a wrong
// password in its own words, for both kinds.
TEST_F(TrinoArm_, AWrongPasswordIsTheCoordinatorsRefusalThroughTheLayer) {
  coordinator.require_password("ada", "e2e-secret");
  coordinator.on_post("SELECT concat('Trino version: ', version())", rows(R"([["Trino version: 451"]])"));
  auto trino = coordinator_config<config::TrinoConfig>();
  auto presto = coordinator_config<config::PrestoConfig>();
  // The password type is tied to its engine, so each kind gets an object of its own.
  trino.auth = config::PasswordAuth<config::TrinoEngine>{"not the password"};
  presto.auth = config::PasswordAuth<config::PrestoEngine>{"not the password"};
  // The status line and the body's own words, with nothing put in front by the layer.
  const std::string refusal = "HTTP Status: 401 Unauthorized, Body: Access Denied: Invalid credentials";
  // Neither SELECT 1 nor Presto's version statement has a scripted reply in this test, so the
  // expected text can come from the password check alone.
  for (const config::ConnectionConfig& wrong : {config::ConnectionConfig(trino), config::ConnectionConfig(presto)}) {
    auto tested = run(database_test(wrong));
    ASSERT_FALSE(tested) << config::connection_tag(wrong);
    EXPECT_EQ(tested.error().display(), refusal) << config::connection_tag(wrong);
    // Connecting sends nothing: the window's first statement meets the refusal.
    auto connected = run(database_connect(wrong));
    ASSERT_TRUE(connected) << connected.error().display();
    auto selected = run(database_select(*connected, "SELECT 1"));
    ASSERT_FALSE(selected) << config::connection_tag(wrong);
    EXPECT_EQ(selected.error().display(), refusal) << config::connection_tag(wrong);
  }
  // The same record with the right password succeeds, which shows that the password caused the
  // refusals above and not the rest of the configuration. The loop worked on copies, so changing
  // `trino` here is enough.
  trino.auth = config::PasswordAuth<config::TrinoEngine>{"e2e-secret"};
  EXPECT_EQ(run(database_test(config::ConnectionConfig(trino))).value(), "Trino version: 451");
}

TEST_F(TrinoArm_, ATransactionRunsBracketedUnderOneHoldOfTheLock) {
  // The coordinator names the transaction in a header of its reply, and the client has to send
  // that id with the statements that follow.
  coordinator.on_post("START TRANSACTION", ScriptedCoordinator::document("", {{"X-Trino-Started-Transaction-Id", "t9"}}));
  coordinator.on_post("DELETE FROM t", ScriptedCoordinator::document(R"("updateCount":2)"));
  // This header ends the transaction on the client's side, so later statements of the window would
  // no longer carry t9.
  coordinator.on_post("COMMIT", ScriptedCoordinator::document("", {{"X-Trino-Clear-Transaction-Id", "true"}}));
  auto window = run(database_connect(config::ConnectionConfig(coordinator_config<config::TrinoConfig>())));
  ASSERT_TRUE(window);
  EXPECT_TRUE(run(database_transaction(*window, {"DELETE FROM t;"})));
  // One text goes in and three statements come out, in this order and without their semicolons.
  EXPECT_THAT(coordinator.conversation(), ::testing::ElementsAre("POST START TRANSACTION", "POST DELETE FROM t", "POST COMMIT"));
  // Index 1 is the DELETE, the request between the opening and the commit, and it carries the id
  // handed out by request 0.
  EXPECT_EQ(coordinator.requests()[1].header("X-Trino-Transaction-Id"), "t9");
}

TEST_F(TrinoArm_, ABatchInsertRunsOnCopiesOfTheWindowsClient) {
  auto window = run(database_connect(config::ConnectionConfig(coordinator_config<config::TrinoConfig>())));
  ASSERT_TRUE(window);
  // The test looks inside the variant because the last two checks read the session's headers and
  // lock directly.
  auto* connection = std::get_if<CoordinatorConnection>(&*window);
  ASSERT_NE(connection, nullptr);

  batch_insert::BatchInsertOptions options;
  options.entry = "t";
  // Equal bounds make the random value a constant 7.
  options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
  options.count = 250;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
  ASSERT_TRUE(generator);
  // Every INSERT's reply sets a session property; the window's session never sees it.
  coordinator.on_posts_starting("INSERT INTO", [](const std::string&) {
    // The reply reports 100 rows for the last, shorter INSERT too. The test reads no row counts,
    // just the session header.
    return ScriptedCoordinator::document(R"("updateCount":100)", {{"X-Trino-Set-Session", "batch=1"}});
  });
  // 100 rows to a statement and 250 in total.
  EXPECT_TRUE(run(database_batch_insert(*window, batch_insert::BatchInsertStatements(std::move(*generator), 100, 250))));
  const auto inserts = coordinator.posts_starting("INSERT INTO");
  // 250 rows split as 100, 100 and 50, so three INSERTs.
  EXPECT_EQ(inserts, 3u);
  // Had a copy's reply flowed back into the window's client, this would hold batch=1.
  EXPECT_EQ(trino::session_value(connection->session->client.session_headers, "X-Trino-Session"), std::nullopt);
  // The lock is needed just for copying the client, and it must be free again once the batch is
  // done.
  EXPECT_FALSE(connection->session->lock.is_locked());
}

// Stop and a close let go of a statement whose page stalls and DELETE that page, which
// cancels the query on the coordinator; the window's next statement then runs. A statement
// stopped before its first reply names no page, so nothing can be cancelled there.
TEST_F(TrinoArm_, StopAndCloseAbortAStalledStatementAndDeleteItsNextPage) {
  using namespace std::chrono_literals;
  auto window = run(database_connect(config::ConnectionConfig(coordinator_config<config::TrinoConfig>())));
  ASSERT_TRUE(window);
  // With no statement running there is nothing to stop, and the answer says so instead of failing.
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Idle);
  const auto drive_until = [&](const std::function<bool()>& done) { return testing::drive_until(io, done); };
  // Starts the statement without waiting for it, so that the test can act while it is still
  // running.
  const auto start = [&](Task<Result<SqlQueryResult, DatabaseError>> task) { return testing::start_on(io, std::move(task)); };
  // Both rounds use one window: q1 is ended by Stop, q2 by a close. Separate ids give separate
  // pages, and the second round also shows that the first left the window usable.
  for (const std::string q : {"q1", "q2"}) {
    const bool close = q == "q2";
    SCOPED_TRACE(close ? "close" : "Stop");
    const std::string page = "/v1/statement/" + q + "/1";
    // The first reply holds no rows, just the address of the next page, so the client has to fetch
    // that page before the statement can end.
    coordinator.on_post("SELECT slow",
                        ScriptedCoordinator::document(R"("id":")" + q + R"(","nextUri":")" + coordinator.url(page) + "\""));
    auto held = ScriptedCoordinator::document(R"("id":")" + q + "\"");
    // The page's answer is held back for a minute, so the statement is still waiting when the
    // cancel arrives.
    held.delay_before_head = 60s;
    coordinator.on_get(page, held);
    coordinator.on_delete(page, httptest::Reply::text(204, ""));
    coordinator.on_post("SELECT 'a'", rows(R"([["a"]])"));
    const std::size_t before = coordinator.requests().size();
    auto query = start(database_query(*window, "SELECT slow"));
    // Waits for two requests, the POST and the page's GET. Cancelling after the POST alone could
    // come before the client has learned the page's address, and then there would be nothing to
    // DELETE.
    ASSERT_TRUE(drive_until([&] { return coordinator.requests().size() == before + 2; }));
    if (close)
      run(abandoned(*window));
    else
      EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Sent);
    ASSERT_TRUE(drive_until([&] { return query.wait_for(0s) == std::future_status::ready; }));
    // The stopped statement ends as a failure, not as an empty result.
    EXPECT_FALSE(*query.get());
    // This answers only if the stopped statement gave up the window's lock.
    EXPECT_EQ(run(database_query(*window, "SELECT 'a'")).value().rows, (Rows{Row{"a"}}));
    const auto conversation = coordinator.conversation();
    // Cuts off what earlier rounds sent. The DELETE must come after the stalled GET and before the
    // window's next statement.
    EXPECT_THAT(std::vector<std::string>(conversation.begin() + static_cast<std::ptrdiff_t>(before), conversation.end()),
                ::testing::ElementsAre("POST SELECT slow", "GET " + page, "DELETE " + page, "POST SELECT 'a'"));
    // Counted from `before`, 0 is the POST, 1 the GET and 2 the DELETE, so the cancel names the
    // window's user as well.
    EXPECT_EQ(coordinator.requests()[before + 2].header("X-Trino-User"), "ada");
  }

  // Held before its first reply: the request is let go of, but there is no page to delete.
  auto first = ScriptedCoordinator::document("");
  first.delay_before_head = 60s;
  coordinator.on_post("SELECT held", first);
  const std::size_t before = coordinator.requests().size();
  auto query = start(database_query(*window, "SELECT held"));
  ASSERT_TRUE(drive_until([&] { return coordinator.requests().size() == before + 1; }));
  // The local request is aborted all the same, as the next lines check. The answer tells the
  // caller that the coordinator could not be asked to cancel.
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Unsupported);
  ASSERT_TRUE(drive_until([&] { return query.wait_for(0s) == std::future_status::ready; }));
  EXPECT_FALSE(*query.get());
  // Still the one POST, so no DELETE was sent.
  EXPECT_EQ(coordinator.requests().size(), before + 1);
}

}  // namespace
}  // namespace tessalune::database

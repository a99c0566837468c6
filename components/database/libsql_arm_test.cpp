// The LibSQL arm through the layer's operations: local files for real in temporary folders,
// remote databases against a scripted server of the remote protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "batch-insert/lib.hpp"
#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/operations.hpp"
#include "httptest/server.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::database {
namespace {

class LibSqlArm_ : public ::testing::Test {
 protected:
  // Must stay declared before `run`, which is built from it; members are constructed in
  // declaration order.
  core::Runtime runtime;
  testsupport::TempDir dir{"libsql-arm"};

  testsupport::Runner run{runtime};
  // Every call within a test names the same path, so a later open finds what an earlier one left
  // in the file.
  config::ConnectionConfig file(bool readonly = false, std::optional<std::string> initial = std::nullopt) const {
    config::LibSqlConfig c;
    c.database = config::LibSqlFile{(dir / "local.db").string()};
    c.readonly = readonly;
    c.initial = std::move(initial);
    return config::ConnectionConfig(c);
  }
};

TEST_F(LibSqlArm_, ALocalFileIsCreatedAndItsInitialStatementsShareTheWindowsSession) {
  auto tested = run(database_test(file()));
  ASSERT_TRUE(tested) << tested.error().display();
  // An empty optional inside a successful result: the test passed and reports no version.
  EXPECT_FALSE(*tested);
  EXPECT_TRUE(std::filesystem::exists(dir / "local.db"));

  // A TEMP table is visible only to the SQLite connection that made it, so reading 42 back proves
  // that the select runs on the same connection as the initial statements.
  auto window = run(database_connect(file(false, "CREATE TEMP TABLE seen(x); INSERT INTO seen VALUES (42)")));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(run(database_select(*window, "SELECT x FROM seen")).value(), (Rows{Row{std::int64_t{42}}}));
  ASSERT_TRUE(run(database_execute(*window, "CREATE TABLE t(id INTEGER, name TEXT)")));

  batch_insert::BatchInsertOptions options;
  options.entry = "t";
  // Equal bounds make the random column constant, so max(id) is known to be 7 below.
  options.columns.push_back({"id", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
  options.count = 250;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::standard);
  ASSERT_TRUE(generator);
  ASSERT_TRUE(run(database_batch_insert(*window, batch_insert::BatchInsertStatements(std::move(*generator), 100, 250))));
  auto result = run(database_query(*window, "SELECT count(*) AS n, max(id) FROM t"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->rows, (Rows{Row{std::int64_t{250}, std::int64_t{7}}}));
  // Computed columns have no declared type in SQLite, so the layer gives an empty string; the
  // plain columns queried next carry INTEGER and TEXT.
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", ""}, {"max(id)", ""}}));
  auto typed = run(database_query(*window, "SELECT id, name FROM t LIMIT 1"));
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->columns, (std::vector<SqlColumn>{{"id", "INTEGER"}, {"name", "TEXT"}}));

  // The first statement alone would empty the table. The second fails, and the count of 250 read
  // afterwards shows that the delete was rolled back.
  auto failed = run(database_transaction(*window, {"DELETE FROM t", "INSERT INTO nowhere VALUES (1)"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no such table: nowhere");
  EXPECT_EQ(run(database_select(*window, "SELECT count(*) FROM t")).value(), (Rows{Row{std::int64_t{250}}}));

  // The file opens, but the unfinished initial statement fails, and its error comes out of the
  // connection test.
  auto broken = run(database_test(file(false, "CREATE TABLE")));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "incomplete input");
}

TEST_F(LibSqlArm_, AReadOnlyFileAnswersSelectsAndRefusesWrites) {
  EXPECT_FALSE(run(database_connect(file(true))));  // nothing to open read-only yet
  // The writable test creates the file as a side effect, which gives the read-only open below
  // something to open.
  ASSERT_TRUE(run(database_test(file())));
  auto window = run(database_connect(file(true)));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(run(database_select(*window, "SELECT 1")).value(), (Rows{Row{std::int64_t{1}}}));
  EXPECT_EQ(run(database_execute(*window, "CREATE TABLE x(a)")).error().display(), "attempt to write a readonly database");
}

TEST_F(LibSqlArm_, ARemoteDatabaseConnectsWithoutTrafficAndAnswersThroughTheServer) {
  httptest::ScriptedServer server;
  // One fixed reply serves every request: a result for the statement, then one for the close. It
  // is enough for both the probe and the query.
  server.set_handler([](const httptest::ReceivedRequest&) {
    return httptest::Reply::json(
        200,
        R"({"baton":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"name","decltype":"TEXT"}],"rows":[[{"type":"text","value":"t"}]],"affected_row_count":0}}},{"type":"ok","response":{"type":"close"}}]})");
  });
  config::LibSqlConfig c;
  c.database = config::LibSqlRemote{server.url("/"), "tok"};
  // Not valid SQL but a marker: the loop at the end searches every request body for it, to show
  // that `initial` does not reach the server.
  c.initial = "never sent";
  const config::ConnectionConfig remote(c);
  auto window = run(database_connect(remote));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(run(database_test(remote)));
  auto result = run(database_query(*window, "SELECT name FROM sqlite_master"));
  ASSERT_TRUE(result) << result.error().display();
  // The reply declares TEXT and an affected count of 0, yet a remote query is expected to give an
  // empty column type and no affected count.
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"name", ""}}));
  EXPECT_FALSE(result->rows_affected);
  for (const auto& request : server.requests()) EXPECT_EQ(request.body.find("never sent"), std::string::npos);

  // With the server gone, a new test has to fail while connecting, which the "kind=connect" prefix
  // tells apart from an error the server answered.
  server.stop();
  auto unreachable = run(database_test(remote));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().display().starts_with("kind=connect")) << unreachable.error().display();
}

// A remote database's stalled request is let go of at once by Stop (the protocol has no cancel,
// so the server may still run it) and the window's next statement runs; a local file's
// statement cannot be stopped.
TEST_F(LibSqlArm_, StopLetsGoOfAStalledRemoteRequest) {
  using namespace std::chrono_literals;
  httptest::ScriptedServer server;
  server.set_handler([](const httptest::ReceivedRequest& r) {
    auto reply = httptest::Reply::json(
        200,
        R"({"baton":null,"results":[{"type":"ok","response":{"type":"execute","result":{"cols":[{"name":"n","decltype":"INTEGER"}],"rows":[[{"type":"integer","value":"1"}]],"affected_row_count":0}}},{"type":"ok","response":{"type":"close"}}]})");
    // Only the statement containing "stall" is held back; others are answered at once. The 60 s
    // delay is longer than the 20 s wait below, so a query that ends within that wait was let go
    // of, not answered.
    if (r.body.find("stall") != std::string::npos) reply.delay_before_head = 60s;
    return reply;
  });
  config::LibSqlConfig c;
  c.database = config::LibSqlRemote{server.url("/"), "tok"};
  auto window = run(database_connect(config::ConnectionConfig(c)));
  ASSERT_TRUE(window) << window.error().display();
  // Nothing is in flight yet, since connecting sent no request.
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Idle);
  // `run` blocks its thread until the query ends, so the query needs a second thread while this
  // one cancels.
  auto stalled = std::async(std::launch::async, [&] { return run(database_query(*window, "SELECT 'stall'")); });
  // Without this wait the cancel could come before the request is in flight and answer Idle.
  ASSERT_TRUE(server.wait_for_requests(1, 10s));
  // Unsupported here describes the server, which was not told to stop; the request itself is still
  // dropped, as the ended future shows.
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Unsupported);
  ASSERT_EQ(stalled.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(stalled.get());
  // The same window is used again, to show that an abort does not leave the connection unusable.
  auto next = run(database_query(*window, "SELECT 1"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->rows, (Rows{Row{std::int64_t{1}}}));

  // No statement runs on this window, yet the answer is Unsupported rather than Idle, because the
  // local case is decided before looking at what is in flight.
  auto local = run(database_connect(file()));
  ASSERT_TRUE(local) << local.error().display();
  EXPECT_EQ(run(database_cancel(*local)).value(), CancelOutcome::Unsupported);
}

}  // namespace
}  // namespace tessalune::database

// The Databricks arm through the layer's operations, from a saved configuration to the scripted
// warehouse: the connection test's statement and answer, queries with their values and
// counts, transactions under one lock, and batch inserts statement by statement.
#include <gmock/gmock.h>

#include <chrono>
#include <future>

#include "batch-insert/lib.hpp"
#include "database/connect.hpp"
#include "database/drive_test_support.hpp"
#include "database/operations.hpp"
#include "databricks/scripted_server.hpp"

namespace tessalune::database {
namespace {

// database_abandon as a task with a value, for the test's runner.
Task<bool> abandoned(DatabaseConnection connection) {
  // Passing the connection by value keeps it in the coroutine's own frame, so the task doesn't
  // depend on a temporary in the caller.
  co_await database_abandon(std::move(connection));
  co_return true;
}

using namespace databricks::testing;

// What the warehouse answers for a statement, by its text.
using Script = std::function<T(const std::string& sql)>;

// The finished status travels inside the reply, so the statement is complete at once. A count in
// rows comes out as rows_affected, 4 in the DELETE case below; without one the answer names no
// count.
T no_result(std::optional<std::int64_t> rows = std::nullopt) {
  return St({{2, operation_handle(false)}, {1281, St({{1, finished(rows, false)}, {4, St()}})}});
}
// One column, "info", and one row, in the shape the connection test reads its version from.
T one_text(std::string text) {
  return St(
      {{2, operation_handle(true)},
       {1281,
        St({{1, finished()}, {2, metadata(schema({{"info", 7}}))}, {3, page({string_column({std::move(text)})})}, {4, St()}})}});
}
// A refusal with code 3; failing("disk full") reaches the caller as "Status error: 3 disk full".
T failing(std::string message) { return St({{1, St({{1, I32(3)}, {6, Str(std::move(message))}})}}); }

// Ties a scripted warehouse to the layer's operations. The constructor's handler records the text
// of every ExecuteStatement and answers it through script, so a test can check both what was sent
// and what came of it.
class DatabricksArm_ : public WarehouseTest {
 protected:
  DatabricksArm_() {
    warehouse.set_token("dapi-secret");
    warehouse.always("ExecuteStatement", [this](const Call& call) {
      const std::string sql = call.req()[2].s;
      {
        // Recorded before the answer is made, so a statement the script refuses is listed too. The
        // inner scope lets the lock go before the script runs.
        std::lock_guard lock(mutex);
        sent.push_back(sql);
      }
      return ScriptedWarehouse::ok(reply("ExecuteStatement", call.sequence, script ? script(sql) : no_result()));
    });
  }
  // The token has to be the one the constructor gave the warehouse, and the port is the one that
  // warehouse listens on.
  config::ConnectionConfig configuration() const {
    config::DatabricksConfig c;
    c.protocol = config::HttpProtocol::https;
    c.host = "127.0.0.1";
    c.port = warehouse.port();
    c.http_path = "/sql/1.0/warehouses/w1";
    c.auth = config::DatabricksToken{"dapi-secret"};
    c.allow_invalid_certs = true;
    c.schema = "sales";
    return config::ConnectionConfig(c);
  }
  // Returns a copy made under the lock, so a test can index it while the handler goes on
  // appending.
  std::vector<std::string> statements() {
    std::lock_guard lock(mutex);
    return sent;
  }

  std::mutex mutex;
  std::vector<std::string> sent;
  // Looked up anew for each statement, so a test may replace it between operations. Left empty,
  // statements finish with no result and no count.
  Script script;
};

TEST_F(DatabricksArm_, TheTestSendsTheVersionStatementAndAnswersItsText) {
  const std::string version = "Apache Spark: 3.5.0\nDatabricks Runtime: 15.4\nDatabricks SQL: null";
  script = [&](const std::string&) { return one_text(version); };
  auto tested = run(database_test(configuration()));
  ASSERT_TRUE(tested) << tested.error().display();
  EXPECT_EQ(*tested, version);
  ASSERT_EQ(statements().size(), 1u);
  const std::string sql = statements()[0];
  // Length, beginning and end together pin the statement's whitespace without repeating the whole
  // text here.
  EXPECT_EQ(sql.size(), 317u);
  EXPECT_TRUE(sql.starts_with("SELECT concat(\n                'Apache Spark: '"));
  EXPECT_TRUE(sql.ends_with("\n            ) AS info;"));
  // The SQL holds a backslash and an n between quotes, then a comma, a space and a real line
  // break; the space before the break is part of the text.
  EXPECT_NE(sql.find("'\\n', \n"), std::string::npos);
  // The test's session is released at its end and closed in the background.
  EXPECT_TRUE(settle("CloseSession", 1));
  EXPECT_EQ(warehouse.requests().front().header("Authorization"), "Bearer dapi-secret");

  // A null first cell is no version.
  script = [](const std::string&) {
    // The last argument of string_column is the null mask: bit 0 is set, so row 0 is null although
    // the page carries "x" for it.
    return St(
        {{2, operation_handle(true)},
         {1281,
          St({{1, finished()}, {2, metadata(schema({{"info", 7}}))}, {3, page({string_column({"x"}, "\x01")})}, {4, St()}})}});
  };
  auto null_version = run(database_test(configuration()));
  ASSERT_FALSE(null_version);
  EXPECT_EQ(null_version.error().display(), "IO error: Received no result of type 'String'");

  // A refused session shows the client's text unchanged.
  warehouse.reply_with("OpenSession", St({{1, St({{1, I32(3)}, {6, Str("Invalid access token")}})}}));
  auto refused = run(database_test(configuration()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Status error: 3 Invalid access token");
}

TEST_F(DatabricksArm_, QueriesSelectsAndExecutesOnTheWindowsSession) {
  script = [](const std::string& sql) {
    if (sql == "SELECT n, name FROM t")
      return St({{2, operation_handle(true)},
                 {1281, St({{1, finished()},
                            {2, metadata(schema({{"n", 4}, {"name", 7}}))},
                            {3, page({i64_column({1, 2}), string_column({"a", "b"}, "\x02")})},
                            {4, St()}})}});
    if (sql.starts_with("DELETE")) return no_result(4);
    // Any other text is refused, so a statement altered on its way to the warehouse would show up
    // as a failure.
    return failing("[TABLE_OR_VIEW_NOT_FOUND] nope");
  };
  auto window = run(database_connect(configuration()));
  ASSERT_TRUE(window) << window.error().display();
  EXPECT_EQ(connection_variant(*window), ConnectionVariant::Databricks);
  // Connecting runs no statement.
  EXPECT_TRUE(statements().empty());

  auto result = run(database_query(*window, "SELECT n, name FROM t"));
  ASSERT_TRUE(result) << result.error().display();
  // The schema's type numbers 4 and 7 are shown under the names BIGINT and STRING.
  EXPECT_EQ(result->columns, (std::vector<SqlColumn>{{"n", "BIGINT"}, {"name", "STRING"}}));
  // Mask "\x02" has bit 1 set, so the second name is null and the "b" in the page is ignored.
  EXPECT_EQ(result->rows, (Rows{Row{std::int64_t{1}, "a"}, Row{std::int64_t{2}, CellValue()}}));
  EXPECT_EQ(result->duration, 250u);
  EXPECT_FALSE(result->rows_affected);

  EXPECT_EQ(run(database_select(*window, "SELECT n, name FROM t")).value(),
            (Rows{Row{std::int64_t{1}, "a"}, Row{std::int64_t{2}, CellValue()}}));
  auto deleted = run(database_query(*window, "DELETE FROM t"));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->rows_affected, 4u);
  EXPECT_TRUE(run(database_execute(*window, "DELETE FROM t")));
  auto missing = run(database_execute(*window, "SELECT * FROM gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Status error: 3 [TABLE_OR_VIEW_NOT_FOUND] nope");
  auto* connection = std::get_if<DatabricksConnection>(&*window);
  ASSERT_NE(connection, nullptr);
  // The statement just before this failed, so the check also covers the failure path: a lock kept
  // there would block the window's next statement.
  EXPECT_FALSE(connection->session->lock.is_locked());
}

TEST_F(DatabricksArm_, TransactionsHoldTheLockAndBracketAllButASingleText) {
  script = [](const std::string& sql) {
    // ROLLBACK TRANSACTION is refused as well, yet the third case below expects "bad failed": the
    // rollback's own failure must not replace the one that caused it.
    if (sql == "bad" || sql == "ROLLBACK TRANSACTION" || (sql == "COMMIT TRANSACTION" && false)) return failing(sql + " failed");
    return no_result();
  };
  auto window = run(database_connect(configuration()));
  ASSERT_TRUE(window);
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> sent;
    std::string outcome;
  };
  // One text goes out bare, while an empty list still begins and commits. After "bad" fails,
  // "three" is not sent.
  const Case cases[] = {
      {{"UPDATE a"}, {"UPDATE a"}, "ok"},
      {{}, {"BEGIN TRANSACTION", "COMMIT TRANSACTION"}, "ok"},
      {{"one", "bad", "three"}, {"BEGIN TRANSACTION", "one", "bad", "ROLLBACK TRANSACTION"}, "Status error: 3 bad failed"},
  };
  for (const auto& c : cases) {
    // The cases share one window, so the record is emptied to leave just this case's statements
    // for the comparison.
    sent.clear();
    auto outcome = run(database_transaction(*window, c.texts));
    EXPECT_EQ(outcome ? "ok" : outcome.error().display(), c.outcome);
    EXPECT_EQ(statements(), c.sent);
  }
  script = [](const std::string& sql) { return sql == "COMMIT TRANSACTION" ? failing("commit refused") : no_result(); };
  sent.clear();
  auto commit = run(database_transaction(*window, {"a", "b"}));
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().display(), "Status error: 3 commit refused");
  // A refused commit is reported as it is, and no ROLLBACK TRANSACTION follows it.
  EXPECT_EQ(statements(), (std::vector<std::string>{"BEGIN TRANSACTION", "a", "b", "COMMIT TRANSACTION"}));
}

TEST_F(DatabricksArm_, BatchInsertsRunOneStatementAtATimeAndStopAtTheFirstFailure) {
  int inserts = 0;
  script = [&](const std::string& sql) {
    // The counter moves on INSERT texts alone, since && stops before ++inserts for others. The
    // third INSERT fails and the first two report 100 rows.
    return sql.starts_with("INSERT") && ++inserts == 3 ? failing("disk full") : no_result(100);
  };
  auto window = run(database_connect(configuration()));
  ASSERT_TRUE(window);
  batch_insert::BatchInsertOptions options;
  options.entry = "t";
  // Equal bounds leave 7 as the single possible value.
  options.columns.push_back({"n", {batch_insert::RandomInteger{.min = 7, .max = 7}}});
  options.count = 500;
  auto generator = batch_insert::batch_insert_generator_new(std::move(options), batch_insert::LiteralStyle::backslash_quote);
  ASSERT_TRUE(generator);
  auto outcome = run(database_batch_insert(*window, batch_insert::BatchInsertStatements(std::move(*generator), 100, 500)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "Status error: 3 disk full");
  // Of the five INSERTs that 500 rows at 100 each would take, the third is the last one sent. A
  // count of exactly 3 also shows that no BEGIN or ROLLBACK surrounds the batch.
  EXPECT_EQ(statements().size(), 3u);
}

// Stop and a close let go of a statement whose status poll stalls and send CancelOperation for
// its operation; the window's next statement then runs on the same session.
TEST_F(DatabricksArm_, StopAndCloseAbortAStalledStatementAndCancelItsOperation) {
  using namespace std::chrono_literals;
  // The slow statement's reply has a handle but no finished status, which makes the client poll
  // with GetOperationStatus.
  script = [](const std::string& sql) { return sql == "SELECT slow" ? St({{2, operation_handle(true)}}) : no_result(4); };
  auto window = run(database_connect(configuration()));
  ASSERT_TRUE(window) << window.error().display();
  // With no statement in flight there is nothing to cancel, and that is a successful answer, not
  // an error.
  EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Idle);
  const auto drive_until = [&](const std::function<bool()>& done) { return testing::drive_until(io, done); };
  const auto count = [&](const std::string& name) {
    std::size_t n = 0;
    for (const auto& c : warehouse.calls()) n += c.name == name;
    return n;
  };
  // Both rounds use the same window, so the Stop round must leave the session fit for the close
  // round.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "Stop");
    auto held = ScriptedWarehouse::ok("");
    // Longer than the 20 seconds drive_until allows, so the test can pass only if the client drops
    // the stalled request and does not wait for its reply.
    held.delay_before_head = 60s;
    warehouse.on("GetOperationStatus", held);
    const std::size_t polls = count("GetOperationStatus");
    // The warehouse's record of calls spans both rounds: the second starts with one
    // CancelOperation already there and expects two.
    const std::size_t cancels = count("CancelOperation");
    auto statement = database_query(*window, "SELECT slow");
    auto query = testing::start_on(io, std::move(statement));
    // Waits for the poll to reach the warehouse, because by then the client has the operation
    // handle and the cancel has something to name.
    ASSERT_TRUE(drive_until([&] { return count("GetOperationStatus") > polls; }));
    if (close)
      run(abandoned(*window));
    else
      EXPECT_EQ(run(database_cancel(*window)).value(), CancelOutcome::Sent);
    ASSERT_TRUE(drive_until([&] { return testing::ready(query); }));
    EXPECT_FALSE(*query.get());
    ASSERT_EQ(count("CancelOperation"), cancels + 1);
    for (const auto& c : warehouse.calls()) {
      if (c.name == "CancelOperation") {
        // The identifier must be the one from the handle the script gave out.
        EXPECT_EQ(c.req()[1][1][1].s, "op-guid-16-bytes");
      }
    }
    auto next = run(database_query(*window, "DELETE FROM t"));
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->rows_affected, 4u);
  }
}

}  // namespace
}  // namespace tessalune::database

// The DuckDB arm, on real files.
#include "database/file_arms.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/runtime.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using database::CellValue;

using testsupport::run;

// Gives each test its own folders for the driver and the database file. Connections made within
// one test open the same file, k.duckdb.
class DuckDbKind : public ::testing::Test {
 protected:
  testsupport::TempDir config_dir{"ts-duckdb-kind-config"};
  testsupport::TempDir data{"ts-duckdb-kind-data"};
  // Points the driver lookup at the temporary folder, away from the user's own configuration.
  dylib::DriverSource source() const {
    dylib::DriverSource s;
    s.config_dir = config_dir.path();
    return s;
  }
  // The initial text runs while the connection opens. The tests use it to create table t, or to
  // make opening fail with a broken statement.
  config::DuckDbConfig duck(std::optional<std::string> initial = std::nullopt, bool readonly = false) const {
    return {.path = (data / "k.duckdb").string(), .readonly = readonly, .initial = std::move(initial)};
  }
  // Answers -1 when the query fails, a value no real count can take, so the caller's comparison
  // fails without reading rows that aren't there.
  std::int64_t count(const duckdb::DuckDbConnection& c) {
    auto rows = run(database::DuckDbArm::select(c, "SELECT count(*)::BIGINT FROM t"));
    return rows ? rows->front().at(0).get<std::int64_t>() : -1;
  }
};

TEST_F(DuckDbKind, TestAnswersTheVersion) {
  auto tested = run(database::file_engines::duckdb_test(duck(), source()));
  ASSERT_TRUE(tested) << tested.error().display();
  EXPECT_TRUE(tested->starts_with("DuckDB version: v")) << *tested;
  // A broken initial statement must fail the connection test with the engine's own text.
  auto failed = run(database::file_engines::duckdb_test(duck("SELEC"), source()));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("syntax error"), std::string::npos) << failed.error().display();
}

TEST_F(DuckDbKind, TransactionRollsBackAtTheFirstFailure) {
  auto c = run(database::file_engines::duckdb_connect(duck("CREATE TABLE t(x INTEGER PRIMARY KEY)"), source()));
  ASSERT_TRUE(c) << c.error().display();
  auto failed = run(database::DuckDbArm::transaction(
      *c, {"INSERT INTO t VALUES (1)", "INSERT INTO nowhere VALUES (1)", "INSERT INTO t VALUES (2)"}));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("nowhere"), std::string::npos) << failed.error().display();
  // Zero rules out two mistakes at once: the first insert surviving the rollback, and the third
  // running on its own after it.
  EXPECT_EQ(count(*c), 0);
  // The rollback ended the transaction: a new one can begin, and an empty one commits.
  ASSERT_TRUE(run(database::DuckDbArm::transaction(*c, {})));
  // Key 1 can be used again because the rollback removed the earlier row; otherwise the primary
  // key would refuse it.
  ASSERT_TRUE(run(database::DuckDbArm::transaction(*c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"})));
  EXPECT_EQ(count(*c), 2);
}

TEST_F(DuckDbKind, BatchInsertRunsOnACloneAndKeepsEarlierStatements) {
  auto c = run(database::file_engines::duckdb_connect(duck("CREATE TABLE t(x INTEGER PRIMARY KEY)"), source()));
  ASSERT_TRUE(c);
  // The second statement repeats key 1 and breaks the primary key; the third would succeed if it
  // were ever asked for.
  std::vector<std::string> statements{"INSERT INTO t VALUES (1),(2)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (3)"};
  std::size_t made = 0;
  auto batch = run(database::file_engines::duckdb_batch_insert(*c, [&]() -> std::optional<std::string> {
    if (made == statements.size()) return std::nullopt;
    return statements[made++];
  }));
  ASSERT_FALSE(batch);
  // Two texts were taken from the generator, so the batch stopped asking once the second failed.
  EXPECT_EQ(made, 2u);
  // Rows 1 and 2 stay, as no transaction surrounds the batch.
  EXPECT_EQ(count(*c), 2);
  EXPECT_EQ(c->library().use_count(), 1) << "the clone released its library reference";
  // A generator that ends at once is a batch of nothing, and it succeeds.
  ASSERT_TRUE(run(database::file_engines::duckdb_batch_insert(*c, [] { return std::optional<std::string>(); })));

  auto query = run(database::DuckDbArm::query(*c, "DELETE FROM t WHERE x = 1"));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->rows_affected, 1u);
}

TEST_F(DuckDbKind, StopInterruptsTheRunningQueryAndTheConnectionGoesOn) {
  auto c = run(database::file_engines::duckdb_connect(duck(), source()));
  ASSERT_TRUE(c) << c.error().display();
  auto idle = run(database::cancel_statement(*c));
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, database::CancelOutcome::Idle);

  // Written by the runner thread and read here after join(); while the query runs, finished is the
  // flag this thread watches.
  std::optional<Result<database::SqlQueryResult, database::DatabaseError>> outcome;
  std::atomic<bool> finished{false};
  std::thread runner([&] {
    // Hours of work on one core.
    outcome = run(database::DuckDbArm::query(*c, "SELECT sum(hash(a.range + b.range)) FROM range(1000000) a, range(1000000) b"));
    finished = true;
  });
  std::optional<database::CancelOutcome> sent;
  // Cancels repeatedly, because an early attempt can come before the query has started and answer
  // Idle. Just a Sent is remembered, so an Idle answered later does not erase it.
  while (!finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto cancelled = run(database::cancel_statement(*c));
    ASSERT_TRUE(cancelled);
    if (*cancelled == database::CancelOutcome::Sent) sent = *cancelled;
  }
  runner.join();
  EXPECT_EQ(sent, database::CancelOutcome::Sent);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  // Leaves out the first letter so that either capitalisation matches.
  EXPECT_NE(outcome->error().display().find("nterrupt"), std::string::npos) << outcome->error().display();
  // The interrupt must end the one query and not the connection.
  auto next = run(database::DuckDbArm::select(*c, "SELECT 42::BIGINT"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->front().at(0), CellValue(std::int64_t{42}));
}

TEST_F(DuckDbKind, AResultPastTheAnswerMemoryLimitFailsAndTheNextQueryWorks) {
  // The limit is 1 MiB, 1,048,576 bytes. The first query's text alone is 50,000 times 100 bytes,
  // 5,000,000 in all, and the cross joins would give 10,000,000,000 rows.
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  auto c = run(database::file_engines::duckdb_connect(duck(), source()));
  ASSERT_TRUE(c) << c.error().display();
  // The driver stops each while it streams; the last two could never be held at all, the last
  // with a date and a nested column.
  for (const std::string big :
       {"SELECT range, repeat('x', 100) FROM range(50000)", "SELECT range, repeat('x', 100), DATE '2024-01-01' FROM range(50000)",
        "SELECT a.range, b.range FROM range(100000) a, range(100000) b",
        "SELECT DATE '2024-01-01' + (a.range % 100)::INTEGER, {'l': [b.range, NULL]} FROM range(100000) a, range(100000) b"}) {
    // All the queries share one connection, so every stopped stream must leave it ready for the
    // next statement.
    auto queried = run(database::DuckDbArm::query(*c, big));
    ASSERT_FALSE(queried) << big;
    EXPECT_EQ(queried.error().kind(), database::DatabaseErrorKind::AnswerTooLarge);
    EXPECT_EQ(queried.error().display(), results::answer_too_large(std::uint64_t{1} << 20));
    auto selected = run(database::DuckDbArm::select(*c, big));
    ASSERT_FALSE(selected) << big;
    EXPECT_EQ(selected.error().kind(), database::DatabaseErrorKind::AnswerTooLarge);
  }
  // Three rows fit well within the same limit, which shows that the earlier failures left nothing
  // counted against later answers.
  auto small = run(database::DuckDbArm::query(*c, "SELECT range FROM range(3)"));
  ASSERT_TRUE(small) << small.error().display();
  EXPECT_EQ(small->rows.size(), 3u);
}

}  // namespace

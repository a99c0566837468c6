// The SQLite and SQLCipher arm, on real files.
#include "database/file_arms.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "results/limit.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/run.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using database::CellValue;

using testsupport::run;

class SqliteKinds : public ::testing::Test {
 protected:
  testsupport::TempDir config_dir{"ts-sqlite-kind-config"};
  testsupport::TempDir data{"ts-sqlite-kind-data"};
  dylib::DriverSource source() const {
    dylib::DriverSource s;
    s.config_dir = config_dir.path();
    return s;
  }
  config::SqliteConfig sqlite_config(std::string file, bool readonly = false,
                                     std::optional<std::string> initial = std::nullopt) const {
    return {.path = (data / file).string(), .readonly = readonly, .initial = std::move(initial)};
  }
};

TEST_F(SqliteKinds, TestsAnswerTheEngineVersions) {
  auto plain = run(database::file_engines::sqlite_test(sqlite_config("a.db"), source()));
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_TRUE(plain->starts_with("SQLite version: 3.")) << *plain;

  config::SqlCipherConfig cipher{.path = (data / "c.db").string(), .readonly = false, .key = "k", .initial = "CREATE TABLE s(v)"};
  // A Test only looks: a path with no file is refused and no file is made there, keyed or not.
  for (std::string key : {"k", ""}) {
    cipher.key = key;
    auto absent = run(database::file_engines::sqlcipher_test(cipher, source()));
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().display(), "There is no file at " + cipher.path + ": Test opens only an existing database");
    EXPECT_FALSE(std::filesystem::exists(cipher.path));
  }
  // Connecting makes the new database, which Test then opens.
  cipher.key = "k";
  auto made = cipher;
  made.initial.reset();
  ASSERT_TRUE(run(database::file_engines::sqlcipher_connect(made, source())));
  auto keyed = run(database::file_engines::sqlcipher_test(cipher, source()));
  ASSERT_TRUE(keyed) << keyed.error().display();
  EXPECT_TRUE(keyed->starts_with("SQLite: 3.")) << *keyed;
  EXPECT_NE(keyed->find("\nSQLCipher: 4."), std::string::npos) << *keyed;

  // Without a key the encrypted file is said to be one, not just "file is not a database".
  cipher.key = "";
  cipher.initial.reset();
  auto keyless = run(database::file_engines::sqlcipher_test(cipher, source()));
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().display(), "The file is encrypted, or is not a database: enter its key to open it");

  // The file now holds a keyed database: testing it with the wrong key says the key does not open it.
  cipher.key = "wrong";
  cipher.initial.reset();
  auto refused = run(database::file_engines::sqlcipher_test(cipher, source()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "The key does not open this file: the key is wrong, or the file is not an SQLCipher database");
}

TEST_F(SqliteKinds, InitialStatementFailureFailsTestAndConnect) {
  auto config = sqlite_config("i.db", false, "CREATE TABLE");
  auto tested = run(database::file_engines::sqlite_test(config, source()));
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().display(), "incomplete input");
  auto connected = run(database::file_engines::sqlite_connect(config, source()));
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().display(), "incomplete input");
}

// The connect reads the file's schema ahead of the window's first statement. That statement sees
// the schema as the file holds it (a table made by another connection just after the connect
// included), and a file that is no database connects as before and fails on its first read with
// SQLite's own words, not with the read-ahead's.
TEST_F(SqliteKinds, TheFirstReadAfterAConnectSeesTheFileAsItIs) {
  auto maker = run(database::file_engines::sqlite_connect(
      sqlite_config("s.db", false, "CREATE TABLE a(x); CREATE TABLE b(x); CREATE VIEW v AS SELECT x FROM a"), source()));
  ASSERT_TRUE(maker) << maker.error().display();
  auto window = run(database::file_engines::sqlite_connect(sqlite_config("s.db"), source()));
  ASSERT_TRUE(window) << window.error().display();
  ASSERT_TRUE(run(database::SqliteArm::execute(*maker, "CREATE TABLE c(x)")));
  auto names = run(database::SqliteArm::select(*window, "SELECT name FROM sqlite_master ORDER BY name"));
  ASSERT_TRUE(names) << names.error().display();
  EXPECT_EQ(names->size(), 4u);
  ASSERT_TRUE(run(database::SqliteArm::execute(*window, "INSERT INTO c VALUES (1)")));

  { std::ofstream(data / "junk.db", std::ios::binary) << std::string(4096, 'j'); }
  auto junk = run(database::file_engines::sqlite_connect(sqlite_config("junk.db"), source()));
  ASSERT_TRUE(junk) << junk.error().display();
  for (int i = 0; i < 2; ++i) {
    auto read = run(database::SqliteArm::select(*junk, "SELECT name FROM sqlite_master"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "file is not a database");
  }
}

TEST_F(SqliteKinds, OperationsAndBatchInsertOnTheWindowConnection) {
  auto c = run(
      database::file_engines::sqlite_connect(sqlite_config("o.db", false, "CREATE TABLE t(x INTEGER PRIMARY KEY)"), source()));
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(run(database::SqliteArm::transaction(*c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"})));

  // The second statement fails: the first one's rows stay, the third is never made.
  std::vector<std::string> statements{"INSERT INTO t VALUES (3),(4)", "INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (5)"};
  std::size_t made = 0;
  auto batch = run(database::file_engines::sqlite_batch_insert(*c, [&]() -> std::optional<std::string> {
    if (made == statements.size()) return std::nullopt;
    return statements[made++];
  }));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().display(), "UNIQUE constraint failed: t.x");
  EXPECT_EQ(made, 2u);

  auto rows = run(database::SqliteArm::select(*c, "SELECT x FROM t ORDER BY x"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 4u);
  auto result = run(database::SqliteArm::query(*c, "DELETE FROM t WHERE x > 2"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rows_affected, 2u);
  ASSERT_TRUE(run(database::file_engines::sqlite_batch_insert(*c, [] { return std::optional<std::string>(); })));

  auto read_only = run(database::file_engines::sqlite_connect(sqlite_config("o.db", true), source()));
  ASSERT_TRUE(read_only);
  auto write = run(database::SqliteArm::execute(*read_only, "DELETE FROM t"));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().display(), "attempt to write a readonly database");
}

// Inside the user's BEGIN the driver's own BEGIN failed with SQLite's words; the refusal says
// what to do, and the state is told as it is.
TEST_F(SqliteKinds, AProgramTransactionIsRefusedWhileTheUsersTransactionIsOpen) {
  auto c = run(
      database::file_engines::sqlite_connect(sqlite_config("u.db", false, "CREATE TABLE t(x INTEGER PRIMARY KEY, v)"), source()));
  ASSERT_TRUE(c) << c.error().display();
  database::DatabaseConnection window(*c);
  ASSERT_TRUE(run(database::SqliteArm::execute(*c, "INSERT INTO t VALUES (1, 1)")));
  EXPECT_EQ(run(database::database_in_transaction(window)), std::optional<bool>(false));
  ASSERT_TRUE(run(database::SqliteArm::execute(*c, "BEGIN; UPDATE t SET v = 9999")));
  EXPECT_EQ(run(database::database_in_transaction(window)), std::optional<bool>(true));
  auto refused = run(database::SqliteArm::transaction(*c, {"UPDATE t SET v = 2"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), database::transaction_open_text);
  ASSERT_TRUE(run(database::SqliteArm::execute(*c, "ROLLBACK")));
  EXPECT_EQ(run(database::database_in_transaction(window)), std::optional<bool>(false));
  ASSERT_TRUE(run(database::SqliteArm::transaction(*c, {"UPDATE t SET v = 2"})));
  auto rows = run(database::SqliteArm::select(*c, "SELECT CAST(v AS TEXT) FROM t"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (database::Rows{database::Row{CellValue("2")}}));
}

// A statement that never ends on its own.
constexpr const char* endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

TEST_F(SqliteKinds, StopInterruptsTheRunningStatementAndTheConnectionGoesOn) {
  auto c = run(database::file_engines::sqlite_connect(sqlite_config("s.db", false, "CREATE TABLE t(x)"), source()));
  ASSERT_TRUE(c) << c.error().display();
  auto idle = run(database::cancel_statement(*c));
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, database::CancelOutcome::Idle);

  std::optional<Result<database::SqlQueryResult, database::DatabaseError>> outcome;
  std::atomic<bool> finished{false};
  std::thread runner([&] {
    outcome = run(database::SqliteArm::query(*c, endless));
    finished = true;
  });
  // Interrupts until the statement gives up: one sent before it has begun would be a no-op.
  std::optional<database::CancelOutcome> sent;
  while (!finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto cancelled = run(database::cancel_statement(*c));
    ASSERT_TRUE(cancelled);
    if (*cancelled == database::CancelOutcome::Sent) sent = *cancelled;
  }
  runner.join();
  EXPECT_EQ(sent, database::CancelOutcome::Sent);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().display(), "interrupted");
  auto next = run(database::SqliteArm::select(*c, "SELECT 42"));
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->front().at(0), CellValue(std::int64_t{42}));
}

TEST_F(SqliteKinds, ClosingTheWindowInterruptsItsRunningStatement) {
  database::ConnectionStore store;
  auto config = sqlite_config("w.db", false, "CREATE TABLE t(x)");
  auto open = [&]() -> Task<Result<database::DatabaseConnection, database::DatabaseError>> {
    auto opened = co_await database::file_engines::sqlite_connect(config, source());
    if (!opened) co_return Unexpected(std::move(opened.error()));
    co_return database::DatabaseConnection(std::move(*opened));
  };
  ASSERT_TRUE(run(store.connect("w1", std::move(open))));
  std::optional<database::CommandAnswer> answered;
  std::atomic<bool> finished{false};
  // An insert that never ends: the rollback journal it opens beside the file shows that it is
  // under way, without touching the connection.
  std::thread runner([&] {
    answered = run(database::sql_query_command(
        store, "w1", "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c"));
    finished = true;
  });
  auto kept = run(store.get_window_connection("w1"));
  ASSERT_TRUE(kept);
  const auto journal = data / "w.db-journal";
  for (int tries = 0; tries < 500 && !std::filesystem::exists(journal) && !finished; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(journal)) << "the statement never began";
  ASSERT_TRUE(run(database::close_command(store, "w1")));
  for (int tries = 0; tries < 500 && !finished; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(finished) << "the close left the statement running";
  while (!finished) {
    (void)run(database::database_cancel(*kept));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runner.join();
  ASSERT_TRUE(answered.has_value());
  ASSERT_FALSE(answered->has_value());
  EXPECT_NE(answered->error().find("interrupted"), std::string::npos) << answered->error();
}

TEST_F(SqliteKinds, AResultPastTheAnswerMemoryLimitFailsAndTheNextQueryWorks) {
  const tessalune::testsupport::AnswerLimit answer_limit(std::uint64_t{1} << 20);
  auto c = run(database::file_engines::sqlite_connect(sqlite_config("l.db"), source()));
  ASSERT_TRUE(c) << c.error().display();
  // The second is a cross join that could never be held: the driver stops stepping it.
  for (const std::string big :
       {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 50000) SELECT x, printf('%.100c', 'x') FROM c",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000) SELECT a.x, b.x FROM c a, c b"}) {
    auto queried = run(database::SqliteArm::query(*c, big));
    ASSERT_FALSE(queried) << big;
    EXPECT_EQ(queried.error().kind(), database::DatabaseErrorKind::AnswerTooLarge);
    EXPECT_EQ(queried.error().display(), results::answer_too_large(std::uint64_t{1} << 20));
    auto selected = run(database::SqliteArm::select(*c, big));
    ASSERT_FALSE(selected) << big;
    EXPECT_EQ(selected.error().kind(), database::DatabaseErrorKind::AnswerTooLarge);
  }
  auto small = run(database::SqliteArm::query(*c, "SELECT 1 UNION ALL SELECT 2"));
  ASSERT_TRUE(small) << small.error().display();
  EXPECT_EQ(small->rows.size(), 2u);
}

// The job's run on the schema reader's thread or beside it, started on `runtime`: whether it ran.
std::future<bool> start_on_reader(core::Runtime& runtime, std::move_only_function<bool()> job) {
  auto ran = [](std::move_only_function<bool()> j) -> Task<bool> {
    auto done = co_await database::file_engines::on_schema_reader(std::move(j));
    co_return done.has_value() && *done;
  };
  return boost::asio::co_spawn(runtime.executor(), ran(std::move(job)), boost::asio::use_future);
}

// The thread files are opened ahead on takes one job at a time: a second window's open begun
// while the first one's is there runs beside it rather than behind it, and once the thread is
// free again it takes the next.
TEST(SchemaReader, AJobHandedOverWhileItIsBusyRunsBesideIt) {
  core::Runtime runtime(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first_running{false};
  std::atomic<std::thread::id> first_thread{}, third_thread{};
  auto first = start_on_reader(runtime, [&, released] {
    first_thread = std::this_thread::get_id();
    first_running = true;
    released.wait();
    return true;
  });
  ASSERT_TRUE(testsupport::eventually([&] { return first_running.load(); }));

  auto second = start_on_reader(runtime, [] { return true; });
  const bool beside = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(beside) << "the second job waited for the first";
  ASSERT_TRUE(first.get());

  auto third = start_on_reader(runtime, [&] {
    third_thread = std::this_thread::get_id();
    return true;
  });
  ASSERT_TRUE(third.get());
  EXPECT_EQ(third_thread.load(), first_thread.load());
}

}  // namespace

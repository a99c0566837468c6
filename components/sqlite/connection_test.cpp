// DriverConnection over the built SQLite and SQLCipher drivers (fetched from the build's own
// driver folder, as a fresh local build does), and over a scripted driver that counts calls.
#include "sqlite/connection.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using results::CellValue;
using sqlite::DriverConnection;

// The mock library hands out a pointer to this struct across a C interface, so the field order and
// types are a binary contract: a change here without the same change in the mock would make the
// tests read the wrong counters.
struct MockCounts {
  int connects, closes, queries, free_queries, free_errors, transactions;
  std::uint64_t last_statement_count;
};

class RealDrivers : public ::testing::Test {
 protected:
  // Both folders belong to the fixture, and gtest builds a new fixture for each test, so the short
  // file names below never meet a file left by another test.
  testsupport::TempDir config{"ts-sqlite-config"};
  testsupport::TempDir data{"ts-sqlite-data"};

  // Runs the asynchronous open to its end on the calling thread, so the tests can stay plain
  // functions. A failed open comes back as the inner result's error.
  Result<DriverConnection, sqlite::SqliteError> open(std::string file, bool read_only = false,
                                                     std::optional<std::string> key = std::nullopt,
                                                     std::optional<std::string> initial = std::nullopt) {
    dylib::DriverSource source;
    source.config_dir = config.path();
    // The result travels in an optional: the run loop needs a value it can make empty.
    auto task = [](std::string path, bool ro, std::optional<std::string> k, std::optional<std::string> init,
                   dylib::DriverSource src) -> Task<std::optional<Result<DriverConnection, sqlite::SqliteError>>> {
      // The parameters are taken by value and the lambda captures nothing, so the coroutine frame
      // owns all it needs while the open is suspended.
      co_return co_await sqlite::sqlite_open(std::move(path), ro, std::move(k), std::move(init), std::move(src));
    };
    return *core::run_until_complete(
        task((data / file).string(), read_only, std::move(key), std::move(initial), std::move(source)));
  }
};

TEST_F(RealDrivers, QueryBuildsTypedCellsColumnsAndCounts) {
  auto c = open("a.db");
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(sqlite::sqlite_driver_execute(*c, "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)"));
  auto inserted = sqlite::sqlite_driver_query(*c, "INSERT INTO t VALUES (1, 2.5, 'x', x'01', NULL), (2, 0, '', x'', 0)");
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->rows_affected, 2u);
  EXPECT_TRUE(inserted->columns.empty());

  auto r = sqlite::sqlite_driver_query(*c, "SELECT * FROM t ORDER BY i");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->columns[0], (results::SqlColumn{"i", "INTEGER"}));
  EXPECT_EQ(r->rows_affected, 0u) << "present for a SELECT too";
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0], (results::Row{CellValue(std::int64_t{1}), CellValue(2.5), CellValue(std::string("x")),
                                      CellValue(results::CellBytes{1}), CellValue()}));
  // Row 2 holds '' and x'': zero-length values must keep their text or blob kind and not turn into
  // null.
  EXPECT_EQ(r->rows[1][2], CellValue(std::string()));
  EXPECT_EQ(r->rows[1][3], CellValue(results::CellBytes{}));

  auto version = sqlite::sqlite_driver_rows(*c, "SELECT concat('SQLite version: ', sqlite_version());");
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_TRUE(version->front().at(0).get<std::string>().starts_with("SQLite version: 3."));

  auto failed = sqlite::sqlite_driver_execute(*c, "SELECT * FROM nowhere");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no such table: nowhere");
}

TEST_F(RealDrivers, TransactionIsAllOrNothing) {
  auto c = open("t.db", false, std::nullopt, "CREATE TABLE t(x UNIQUE)");
  ASSERT_TRUE(c) << c.error().display();
  // The first insert succeeds and the second breaks the UNIQUE rule, so the count of 0 below can
  // only come from the first being rolled back.
  auto failed = sqlite::sqlite_driver_transaction(*c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "UNIQUE constraint failed: t.x");
  EXPECT_EQ(sqlite::sqlite_driver_rows(*c, "SELECT count(*) FROM t")->front().at(0), CellValue(std::int64_t{0}));
}

TEST_F(RealDrivers, FailingInitialStatementFailsTheOpen) {
  auto c = open("i.db", false, std::nullopt, "PRAGMA nonsense = ; oops");
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().display().find("syntax error"), std::string::npos) << c.error().display();
}

TEST_F(RealDrivers, SqlCipherKeyIsHonouredAndAnEmptyKeyStillUsesTheCipherDriver) {
  // The CREATE TABLE puts encrypted pages into the file. Without a write there would be nothing in
  // it for the wrong key to fail on.
  auto keyed = open("k.db", false, std::string("s3cret"), "CREATE TABLE s(v)");
  ASSERT_TRUE(keyed) << keyed.error().display();
  auto wrong = open("k.db", true, std::string("other"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "The key does not open this file: the key is wrong, or the file is not an SQLCipher database");
  // An empty string is still a present key, unlike `std::nullopt`, so it selects the SQLCipher
  // driver.
  auto empty = open("plain.db", false, std::string());
  ASSERT_TRUE(empty);
  auto cipher = sqlite::sqlite_driver_rows(*empty, "PRAGMA cipher_version;");
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 1u) << "only the SQLCipher driver knows cipher_version";
  auto plain = open("plain2.db");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(sqlite::sqlite_driver_rows(*plain, "PRAGMA cipher_version;")->empty());
}

class MockDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lib = dylib::load_module(testsupport::in_build_tree(MOCK_DRIVER_FILE));
    ASSERT_TRUE(lib) << lib.error().display();
    library = *lib;
    auto counts_fn = dylib::lookup_function<MockCounts* (*)()>(library, "ts_mock_counts");
    ASSERT_TRUE(counts_fn);
    // The counters live inside the library, which may stay loaded from one test to the next, so
    // they are zeroed before each test.
    counts = (*counts_fn)();
    *counts = {};
  }
  // Calls `sqlite_connect` directly on the loaded mock, with no driver lookup or blocking pool.
  // The path and the SQL are cues to the mock: "fail" makes either one fail.
  Result<DriverConnection, sqlite::SqliteError> connect(std::string path = "db",
                                                        std::optional<std::string> initial = std::nullopt) {
    return sqlite::sqlite_connect(library, path, false, std::nullopt, initial);
  }
  // This reference keeps the library loaded after a test's connections are gone; `counts` points
  // into it and is read at that point.
  dylib::DriverLibrary library;
  MockCounts* counts = nullptr;
};

TEST_F(MockDriver, FailedQueryFreesItsMessageOnceAndNoQuery) {
  {
    // The inner scope drops the last copy of the connection, so that its close has been counted
    // when `closes` is checked after it.
    auto c = connect();
    ASSERT_TRUE(c);
    auto r = sqlite::sqlite_driver_query(*c, "fail");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "mock failure");
    EXPECT_EQ(counts->free_errors, 1);
    EXPECT_EQ(counts->free_queries, 0);
    auto ok = sqlite::sqlite_driver_query(*c, "select");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->rows, (results::Rows{{CellValue(std::string("ok"))}}));
    EXPECT_EQ(counts->free_queries, 1);
    // An empty list must still reach the driver: the call is counted once, with a statement count
    // of 0.
    ASSERT_TRUE(sqlite::sqlite_driver_transaction(*c, {}));
    EXPECT_EQ(counts->transactions, 1);
    EXPECT_EQ(counts->last_statement_count, 0u);
  }
  EXPECT_EQ(counts->closes, 1);
}

TEST_F(MockDriver, MessagesThatAreNotUtf8AreRepairedBeforeTheyTravel) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto r = sqlite::sqlite_driver_execute(*c, "badutf8");
  ASSERT_FALSE(r);
  // The three bytes are the UTF-8 form of U+FFFD, which replaces the invalid byte. The driver's
  // own message is still freed exactly once.
  EXPECT_EQ(r.error().display(), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(counts->free_errors, 1);
}

TEST_F(MockDriver, ConnectFailureClosesNothingAndInitialFailureClosesOnce) {
  auto refused = connect("fail");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "mock failure");
  EXPECT_EQ(counts->closes, 0) << "the handle of a failed connect is never used";
  // Taken while only the failed connect has run, as the baseline for the reference that the next
  // open takes and must give back.
  const long before = library.use_count();
  auto initial = connect("db", "fail");
  ASSERT_FALSE(initial);
  EXPECT_EQ(counts->closes, 1);
  // One message from the refused connect and one from the failed initial statement, each freed
  // once.
  EXPECT_EQ(counts->free_errors, 2);
  EXPECT_EQ(library.use_count(), before) << "the failed open released its library reference";
}

TEST_F(MockDriver, AFaultUnderTheLockBreaksTheConnection) {
  {
    auto c = connect();
    ASSERT_TRUE(c);
    // A driver claiming more rows than memory holds makes the row list throw while locked.
    auto huge = sqlite::sqlite_driver_query(*c, "huge");
    // The call that hits the exception reports the broken lock itself; the exception does not
    // reach the caller.
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().display(), "Mutex error");
    // Both calls run before the loop body does. They fail at the lock, so the transaction count
    // below stays 0.
    for (auto r : {sqlite::sqlite_driver_execute(*c, "x"), sqlite::sqlite_driver_transaction(*c, {"x"})}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Mutex error");
    }
    EXPECT_EQ(counts->transactions, 0);
  }
  EXPECT_EQ(counts->closes, 0) << "a broken connection is not closed through the driver";
}

// A driver that lacks one of the exports a query needs fails the query with a Driver error, and
// every query handle it made is freed: the exports are found before the query runs.
class PartialMockDriver : public ::testing::TestWithParam<const char*> {};

TEST_P(PartialMockDriver, AMissingQueryExportLeavesNoQueryHandleUnfreed) {
  // The parameter completes the file name: "query_meta" loads the mock built without
  // `ts_query_meta`.
  auto lib =
      dylib::load_module(testsupport::in_build_tree(MOCK_DRIVER_DIR) + "/ts_mock_sqlite_driver_without_" + GetParam() + ".so");
  ASSERT_TRUE(lib) << lib.error().display();
  auto counts_fn = dylib::lookup_function<MockCounts* (*)()>(*lib, "ts_mock_counts");
  ASSERT_TRUE(counts_fn);
  MockCounts* counts = (*counts_fn)();
  *counts = {};
  {
    // Connecting succeeds even with the export absent, so the failure under test comes from the
    // query alone.
    auto c = sqlite::sqlite_connect(*lib, "db", false, std::nullopt, std::nullopt);
    ASSERT_TRUE(c);
    auto r = sqlite::sqlite_driver_query(*c, "select");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), sqlite::SqliteErrorKind::Driver);
  }
  // Compares the two counters instead of expecting a fixed number. For the mock without
  // `ts_free_query` nothing can be freed, so they match only if the query never ran.
  EXPECT_EQ(counts->queries, counts->free_queries) << "every query handle is freed";
  EXPECT_EQ(counts->closes, 1);
}

// Each name needs a mock library built without that export; a name with no such library fails at
// the load.
INSTANTIATE_TEST_SUITE_P(EachQueryExport, PartialMockDriver,
                         ::testing::Values("query_meta", "query_column", "query_value", "free_query"));

}  // namespace

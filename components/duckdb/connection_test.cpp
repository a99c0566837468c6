// DuckDbConnection over the built DuckDB driver, fetched from the build's own driver folder
// as a fresh local build does.
#include "duckdb/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using duckdb::DuckDbConnection;
using results::CellValue;

class DuckDbConnections : public ::testing::Test {
 protected:
  testsupport::TempDir config{"ts-duckdb-config"};
  testsupport::TempDir data{"ts-duckdb-data"};

  Result<DuckDbConnection, duckdb::DuckDbError> open(std::string file, bool read_only = false,
                                                     std::optional<std::string> initial = std::nullopt) {
    dylib::DriverSource source;
    source.config_dir = config.path();
    // The result travels in an optional: the run loop needs a value it can make empty.
    auto task = [](std::string path, bool ro, std::optional<std::string> init,
                   dylib::DriverSource src) -> Task<std::optional<Result<DuckDbConnection, duckdb::DuckDbError>>> {
      co_return co_await duckdb::duckdb_open(std::move(path), ro, std::move(init), std::move(src));
    };
    return *core::run_until_complete(task((data / file).string(), read_only, std::move(initial), std::move(source)));
  }
};

TEST_F(DuckDbConnections, QueryBuildsCellsOfEveryKind) {
  auto c = open("a.duckdb", false, "CREATE TABLE t(b BOOLEAN, i TINYINT, u UBIGINT, f FLOAT, s VARCHAR, x BLOB)");
  ASSERT_TRUE(c) << c.error().display();
  auto inserted = duckdb::duckdb_driver_query(*c,
                                              "INSERT INTO t VALUES (true, -1, 7, 0.5, 'é', '\\xAA'::BLOB), "
                                              "(NULL, NULL, NULL, NULL, '', ''::BLOB)");
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(inserted->rows_affected, 2u);
  auto r = duckdb::duckdb_driver_query(*c, "SELECT * FROM t ORDER BY b NULLS LAST");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->columns[2], (results::SqlColumn{"u", "UBIGINT"}));
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0], (results::Row{CellValue(true), CellValue(std::int8_t{-1}), CellValue(std::uint64_t{7}), CellValue(0.5f),
                                      CellValue(std::string("é")), CellValue(results::CellBytes{0xAA})}));
  EXPECT_EQ(r->rows[1], (results::Row{CellValue(), CellValue(), CellValue(), CellValue(), CellValue(std::string()),
                                      CellValue(results::CellBytes{})}));
  auto version = duckdb::duckdb_driver_query(*c, "SELECT concat('DuckDB version: ', version());");
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->rows[0][0].get<std::string>().starts_with("DuckDB version: "));
}

TEST_F(DuckDbConnections, FailuresCarryTheDriverMessage) {
  auto c = open("e.duckdb");
  ASSERT_TRUE(c);
  auto failed = duckdb::duckdb_driver_execute(*c, "SELECT * FROM nowhere");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("nowhere"), std::string::npos) << failed.error().display();
  auto refused = open("f.duckdb", false, "CREATE TABLE");
  ASSERT_FALSE(refused);
  // The failed open closed its handle: the file is free for another open.
  EXPECT_TRUE(open("f.duckdb", false));
}

TEST_F(DuckDbConnections, CloneKeepsTheDriverLoadedAfterTheOriginCloses) {
  std::optional<DuckDbConnection> c;
  {
    auto opened = open("c.duckdb", false, "CREATE TABLE t(x INTEGER)");
    ASSERT_TRUE(opened) << opened.error().display();
    c.emplace(std::move(*opened));
  }
  auto clone = duckdb::duckdb_driver_clone(*c);
  ASSERT_TRUE(clone) << clone.error().display();
  const long refs = clone->library().use_count();
  EXPECT_EQ(refs, 2);
  c.reset();
  EXPECT_EQ(clone->library().use_count(), 1);
  ASSERT_TRUE(duckdb::duckdb_driver_execute(*clone, "INSERT INTO t VALUES (1)"));
  auto r = duckdb::duckdb_driver_query(*clone, "SELECT count(*) FROM t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows[0][0], CellValue(std::int64_t{1}));
}

// A table view asks for its columns, keys, count and page at once, each on its own pool thread
// and all on the window's one connection: they used to collide in the engine ("Attempting to
// execute an unsuccessful or closed pending query result"). Side by side, many times, every
// read answers in full.
TEST_F(DuckDbConnections, ReadsSideBySideOnOneConnectionNeverCollide) {
  auto c = open("v.duckdb", false,
                "CREATE TABLE items(id INTEGER PRIMARY KEY, note VARCHAR); "
                "INSERT INTO items SELECT range, repeat('n', range % 50) FROM range(5000)");
  ASSERT_TRUE(c) << c.error().display();
  const std::vector<std::string> reads = {
      "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'items'",
      "SELECT constraint_type FROM information_schema.table_constraints WHERE table_name = 'items'",
      "SELECT count(*) FROM items",
      "SELECT * FROM items ORDER BY id LIMIT 100 OFFSET 4000",
      "SELECT * FROM items",
  };
  // Each read's answer alone, to compare the ones made side by side with.
  std::vector<std::size_t> rows;
  for (const auto& sql : reads) {
    auto r = duckdb::duckdb_driver_query(*c, sql);
    ASSERT_TRUE(r) << r.error().display();
    rows.push_back(r->rows.size());
  }
  constexpr int rounds = 60;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_lock;
  auto fail = [&](std::string what) {
    if (failures++ > 0) return;
    const std::lock_guard hold(failure_lock);
    first_failure = std::move(what);
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2 * reads.size(); ++t) {
    threads.emplace_back([&, t] {
      const std::size_t which = t % reads.size();
      for (int round = 0; round < rounds; ++round) {
        auto r = duckdb::duckdb_driver_query(*c, reads[which]);
        if (!r)
          fail(r.error().display());
        else if (r->rows.size() != rows[which])
          fail(reads[which] + ": " + std::to_string(r->rows.size()) + " rows");
      }
    });
  }
  // Writes beside the reads take their turn too.
  threads.emplace_back([&] {
    for (int round = 0; round < rounds; ++round)
      if (auto done = duckdb::duckdb_driver_execute(*c, "UPDATE items SET note = note WHERE id = 1"); !done)
        fail(done.error().display());
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
}

// A driver that lacks one of the exports a query needs fails the query with a Driver error, and
// every query handle it made is freed: the exports are found before the query runs.
struct MockCounts {
  int connects, closes, queries, free_queries;
};

class PartialMockDriver : public ::testing::TestWithParam<const char*> {};

TEST_P(PartialMockDriver, AMissingQueryExportLeavesNoQueryHandleUnfreed) {
  auto lib =
      dylib::load_module(testsupport::in_build_tree(MOCK_DRIVER_DIR) + "/ts_mock_duckdb_driver_without_" + GetParam() + ".so");
  ASSERT_TRUE(lib) << lib.error().display();
  auto counts_fn = dylib::lookup_function<MockCounts* (*)()>(*lib, "ts_mock_counts");
  ASSERT_TRUE(counts_fn);
  MockCounts* counts = (*counts_fn)();
  *counts = {};
  {
    auto c = duckdb::duckdb_connect(*lib, "db", false, std::nullopt);
    ASSERT_TRUE(c) << c.error().display();
    auto r = duckdb::duckdb_driver_query(*c, "SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), duckdb::DuckDbErrorKind::Driver);
  }
  EXPECT_EQ(counts->queries, counts->free_queries) << "every query handle is freed";
  EXPECT_EQ(counts->closes, 1);
}

INSTANTIATE_TEST_SUITE_P(EachQueryExport, PartialMockDriver,
                         ::testing::Values("query_meta", "query_column", "query_value", "free_query"));

}  // namespace

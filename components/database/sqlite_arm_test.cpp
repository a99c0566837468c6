// The SQLite and SQLCipher arm, on real files.
#include "database/file_arms.hpp"

#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using database::CellValue;

template <class T>
T run(Task<T> task) {
  return core::run_until_complete(std::move(task));
}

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
  auto keyed = run(database::file_engines::sqlcipher_test(cipher, source()));
  ASSERT_TRUE(keyed) << keyed.error().display();
  EXPECT_TRUE(keyed->starts_with("SQLite: 3.")) << *keyed;
  EXPECT_NE(keyed->find("\nSQLCipher: 4."), std::string::npos) << *keyed;

  // The file now holds a keyed database: testing it with the wrong key fails with the driver's text.
  cipher.key = "wrong";
  cipher.initial.reset();
  auto refused = run(database::file_engines::sqlcipher_test(cipher, source()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "file is not a database");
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

}  // namespace

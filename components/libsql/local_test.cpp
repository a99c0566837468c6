// Local libSQL files for real, in temporary folders.
#include <gtest/gtest.h>

#include "libsql/local.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::libsql {
namespace {

// Gives each test its own folder. The path stays the same within a test, so opening it again
// reaches the same data.
class LocalLibSql : public ::testing::Test {
 protected:
  testsupport::TempDir dir{"libsql-local"};
  std::string path() const { return (dir / "data.db").string(); }
  LocalDatabase open(int flags = open_read_write_create) {
    auto db = local_open(path(), flags);
    EXPECT_TRUE(db) << db.error().display();
    return std::move(*db);
  }
};

TEST_F(LocalLibSql, AMissingFileIsCreatedUnlessOpenedReadOnly) {
  // Tried before anything creates the file: without the create flag the open must fail and leave
  // nothing behind.
  EXPECT_FALSE(local_open(path(), open_read_only));
  EXPECT_FALSE(std::filesystem::exists(path()));
  auto db = open();
  EXPECT_TRUE(std::filesystem::exists(path()));
  ASSERT_TRUE(local_execute(db, "CREATE TABLE t(id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'a');"));

  // A second connection while the first is still open; it sees the row because the INSERT
  // committed by itself.
  auto read_only = local_open(path(), open_read_only);
  ASSERT_TRUE(read_only);
  EXPECT_EQ(local_query(*read_only, "SELECT name FROM t")->rows, (CellRows{{std::string("a")}}));
  // Opening succeeded, so the refusal comes only when the statement runs.
  auto refused = local_execute(*read_only, "INSERT INTO t VALUES (2, 'b')");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "attempt to write a readonly database");
}

TEST_F(LocalLibSql, QueryDescribesColumnsAndKeepsTheConnectionsChangeCount) {
  auto db = open();
  ASSERT_TRUE(local_execute(db, "CREATE TABLE t(id INTEGER, name TEXT); INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c');"));
  auto described = local_query(db, "SELECT id, name, 1 + 1 FROM t ORDER BY id");
  ASSERT_TRUE(described) << described.error().display();
  // The expression is named after its own text and has no declared type.
  EXPECT_EQ(described->columns, (std::vector<LibSqlColumn>{{"id", "INTEGER"}, {"name", "TEXT"}, {"1 + 1", std::nullopt}}));
  EXPECT_EQ(described->rows.size(), 3u);

  auto updated = local_query(db, "UPDATE t SET name = 'z'");
  ASSERT_TRUE(updated);
  // No WHERE clause, so all three rows count as changed.
  EXPECT_EQ(updated->changes, 3u);
  EXPECT_EQ(local_query(db, "SELECT 1")->changes, 3u);  // a SELECT does not reset the count

  // The first result set of a text of several statements.
  auto first = local_query(db, "DELETE FROM t WHERE id = 3; SELECT id FROM t ORDER BY id; SELECT 9");
  ASSERT_TRUE(first);
  // DELETE has no columns, so SELECT id is the first result set. Row 3 is already gone, which
  // shows the order of execution, and the 9 of the last SELECT is dropped.
  EXPECT_EQ(first->rows, (CellRows{{std::int64_t{1}}, {std::int64_t{2}}}));
  EXPECT_EQ(local_query(db, "SELECT * FROM missing").error().display(), "no such table: missing");
}

TEST_F(LocalLibSql, CellsFollowTheStoredValueNotTheDeclaredType) {
  auto db = open();
  // An INTEGER column converts only what turns into a number without loss, so 1.5 and 'text' are
  // stored as they are. The blob starts with a zero byte to show that its length is kept.
  ASSERT_TRUE(local_execute(db, "CREATE TABLE v(x INTEGER); INSERT INTO v VALUES (7), (1.5), ('text'), (x'00ff'), (NULL);"));
  auto rows = local_query(db, "SELECT x FROM v ORDER BY rowid");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rows, (CellRows{{std::int64_t{7}}, {1.5}, {std::string("text")}, {CellBlob{{0, 255}}}, {CellNull{}}}));
}

TEST_F(LocalLibSql, ATransactionIsAllOrNothing) {
  auto db = open();
  ASSERT_TRUE(local_execute(db, "CREATE TABLE t(id INTEGER PRIMARY KEY)"));
  auto failed = local_transaction(db, {"INSERT INTO t VALUES (1)", "INSERT INTO nowhere VALUES (2)", "INSERT INTO t VALUES (3)"});
  ASSERT_FALSE(failed);
  // The answer is the error of the failing statement, not the result of the rollback after it.
  EXPECT_EQ(failed.error().display(), "no such table: nowhere");
  EXPECT_TRUE(local_query(db, "SELECT id FROM t")->rows.empty());
  // BEGIN directly followed by COMMIT. It would fail if the transaction above had been left open.
  EXPECT_TRUE(local_transaction(db, {}));
  // Inserting id 1 again works only because the earlier insert of that primary key was undone.
  EXPECT_TRUE(local_transaction(db, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}));
  EXPECT_EQ(local_query(db, "SELECT count(*) FROM t")->rows, (CellRows{{std::int64_t{2}}}));
}

TEST(LocalLibSqlMemory, MemoryLivesAsLongAsTheHandle) {
  auto db = local_open(":memory:", open_read_write_create);
  ASSERT_TRUE(db);
  ASSERT_TRUE(local_execute(*db, "CREATE TEMP TABLE t(x); INSERT INTO t VALUES (1)"));
  // The copy shares the connection. A temporary table is visible only to the connection that made
  // it, so finding the row proves the sharing.
  auto copy = *db;
  EXPECT_EQ(local_query(copy, "SELECT x FROM t")->rows, (CellRows{{std::int64_t{1}}}));
}

}  // namespace
}  // namespace tessalune::libsql

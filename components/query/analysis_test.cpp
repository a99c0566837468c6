/*
 * Tables of SQL texts are run through the three analysis functions, checking the read-only
 * verdict, the statement spans and the schema flags. Each test builds its own table and loops over
 * it, calling one function per row and comparing the whole result with the expected one. A row
 * names its dialect because the same characters can be cut into different tokens: '#' starts a
 * comment in MySQL but not in PostgreSQL. The tests share no mutable state, so their order does
 * not matter.
 */
#include "query/analysis.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessalune::query {
namespace {

// statements_position writes this value over the real end column of the last statement, so each
// non-empty list expected below ends with it.
constexpr auto max = last_statement_end_column;

// `sql` is a view, which suits string literals because they live as long as the program; a row
// made from a temporary std::string would dangle.
struct ReadOnlyCase {
  Dialect dialect;
  std::string_view sql;
  // False stands for a write and for a parse failure alike, so a row expecting false does not show
  // which of the two occurred.
  bool read_only;
};

// Order matters inside the function, not in the verdict: "DELETE FROM t; SELECT 1" returns false
// on the first statement, "SELECT 1; DELETE FROM t" on the second. A text with no statement never
// enters the loop and is read-only as long as the reader has not failed.
TEST(StatementReadonly, ClassifiesEveryStatementOfTheText) {
  const ReadOnlyCase cases[] = {
      {Dialect::postgresql, "SELECT 1; SELECT 2", true},
      {Dialect::postgresql, "SELECT 1; DELETE FROM t", false},
      {Dialect::postgresql, "DELETE FROM t; SELECT 1", false},
      {Dialect::postgresql, "", true},
      {Dialect::postgresql, "  -- only a comment\n", true},
      {Dialect::postgresql, "SELEC 1", false},  // does not parse
      {Dialect::postgresql, "SELECT", false},
      {Dialect::postgresql, "SELECT (1", false},
      {Dialect::postgresql, "SELECT 'unterminated", false},
      {Dialect::postgresql, "SET search_path TO x", false},
      {Dialect::postgresql, "SHOW search_path", true},
      {Dialect::postgresql, "VALUES (1), (2)", true},
      {Dialect::postgresql, "(SELECT 1) UNION (SELECT 2)", true},
      {Dialect::postgresql, "with x as (select 1) select * from x", true},
      {Dialect::postgresql, "TABLE t", true},
      {Dialect::postgresql, "SELECT 'DELETE FROM t', \"insert\" FROM t", true},
      {Dialect::postgresql, "SELECT * FROM t FOR UPDATE", true},
      {Dialect::postgresql, "SELECT * FROM t FOR NO KEY UPDATE", true},
      {Dialect::postgresql, "EXPLAIN SELECT 1", true},
      {Dialect::postgresql, "EXPLAIN DELETE FROM t", true},  // only planned
      {Dialect::postgresql, "EXPLAIN ANALYZE SELECT 1", true},
      {Dialect::postgresql, "EXPLAIN (ANALYZE false) DELETE FROM t", true},
      {Dialect::postgresql, "FETCH NEXT FROM c; CLOSE c", true},
      {Dialect::postgresql, "BEGIN; SELECT 1; COMMIT", false},
      {Dialect::postgresql, "CREATE TABLE t (a int)", false},
      {Dialect::postgresql, "COPY t TO STDOUT", false},
      {Dialect::sqlite, "PRAGMA table_info(t)", false},
      {Dialect::sqlite, "EXPLAIN QUERY PLAN SELECT 1", true},
      {Dialect::sqlite, "ATTACH DATABASE 'f.db' AS f", false},
      {Dialect::mysql, "SHOW TABLES; DESCRIBE t; DESC t; USE db; EXPLAIN t", true},
      {Dialect::mysql, "SELECT INSERT('abc', 1, 1, 'x')", true},  // INSERT() is a function
      {Dialect::mysql, "LOCK TABLES t READ", false},
      {Dialect::mssql, "SELECT TOP 1 [a] FROM [t]", true},
      {Dialect::databricks, "LIST 's3://bucket/'", true},
      {Dialect::duckdb, "FROM t", true},
      {Dialect::duckdb, "INSTALL httpfs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statement_readonly(c.dialect, c.sql), c.read_only) << c.sql;
  }
}

// Statements that look like reads but write: calling them read-only would let them run on a
// read-only connection or feed a chart.
TEST(StatementReadonly, WritesHiddenInReadsAreNotReadOnly) {
  // Each row expects false, which a parse error would give too, so a new row must be valid in its
  // dialect to prove anything. In the SET NAMES row the comment is the whole text: skipped as an
  // ordinary comment, it would leave no statement and yield true.
  const ReadOnlyCase cases[] = {
      {Dialect::postgresql, "EXPLAIN ANALYZE DELETE FROM t", false},  // runs the DELETE
      {Dialect::postgresql, "EXPLAIN (ANALYZE, BUFFERS) UPDATE t SET a = 1", false},
      {Dialect::postgresql, "EXPLAIN (FORMAT JSON, ANALYZE) INSERT INTO t VALUES (1)", false},
      {Dialect::mysql, "EXPLAIN ANALYZE DELETE FROM t", false},
      {Dialect::ansi, "EXPLAIN ANALYZE INSERT INTO t SELECT 1", false},
      {Dialect::duckdb, "EXPLAIN ANALYZE CREATE TABLE t AS SELECT 1", false},
      {Dialect::postgresql, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
      {Dialect::postgresql, "WITH u AS (UPDATE t SET a = 1 RETURNING a) SELECT a FROM u", false},
      {Dialect::postgresql, "WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", false},
      {Dialect::postgresql, "WITH x AS (SELECT 1) MERGE INTO t USING x ON true WHEN MATCHED THEN DELETE", false},
      {Dialect::postgresql, "SELECT * INTO new_t FROM t", false},
      {Dialect::mssql, "SELECT a INTO #t FROM b", false},
      {Dialect::mysql, "SELECT a FROM t INTO OUTFILE '/tmp/x'", false},
      // MySQL runs the code of an executable comment.
      {Dialect::mysql, "SELECT 1 /*! INTO OUTFILE '/tmp/x' */", false},
      {Dialect::mysql, "/*!40101 SET NAMES utf8 */", false},
  };
  for (const auto& c : cases) {
    // The label is the SQL alone; "EXPLAIN ANALYZE DELETE FROM t" stands here for both PostgreSQL
    // and MySQL.
    EXPECT_EQ(statement_readonly(c.dialect, c.sql), c.read_only) << c.sql;
  }
  // An optimizer hint is no code: the query stays read-only.
  EXPECT_TRUE(statement_readonly(Dialect::mysql, "SELECT /*+ MAX_EXECUTION_TIME(10) */ 1"));
}

struct PositionCase {
  Dialect dialect;
  std::string_view sql;
  // Each entry is start line, start column, end line, end column. An empty list means success with
  // no statement, not an error.
  std::vector<StatementPosition> positions;
};

// In "SELECT 1;\nSELECT 2" the semicolon sits in column 9, so the first span ends just after it,
// at 10. In "SELECT 1;;" the second semicolon is alone in its group and is dropped; in "SELECT 1;
// ;" the blank makes that group two tokens, so it counts and starts at column 11.
TEST(StatementsPosition, SpansRunFromFirstToLastCodeToken) {
  const PositionCase cases[] = {
      {Dialect::postgresql, "SELECT 1;\nSELECT 2", {{1, 1, 1, 10}, {2, 1, 2, max}}},
      {Dialect::postgresql, "  SELECT 1 ;  -- x\n", {{1, 3, 1, max}}},
      {Dialect::postgresql, "", {}},
      {Dialect::postgresql, "-- a\n/* b */\n", {}},
      {Dialect::postgresql, ";;", {}},
      {Dialect::postgresql, "SELECT 1;;", {{1, 1, 1, max}}},
      // A lone semicolon after a blank is a statement of its own.
      {Dialect::postgresql, "SELECT 1; ;", {{1, 1, 1, 10}, {1, 11, 1, max}}},
      // The last statement ends on the line of its last token.
      {Dialect::postgresql, "SELECT\n  1;\nSELECT\n 2;\n\n", {{1, 1, 2, 5}, {3, 1, 4, max}}},
      // One column per scalar value: 𝄞 is one column.
      {Dialect::postgresql, "SELECT '𝄞'; SELECT 2", {{1, 1, 1, 12}, {1, 13, 1, max}}},
      // Semicolons inside strings, identifiers and comments do not cut.
      {Dialect::postgresql, "SELECT 'a;b', \";\" /* ; */; SELECT $$;$$", {{1, 1, 1, 27}, {1, 28, 1, max}}},
      {Dialect::mysql, "SELECT 1 # c; x\n; SELECT 2", {{1, 1, 2, 2}, {2, 3, 2, max}}},
      {Dialect::postgresql, "SELECT 1 # 2; SELECT 3", {{1, 1, 1, 14}, {1, 15, 1, max}}},
      // A carriage return is a column, not a line.
      {Dialect::postgresql, "SELECT 1;\r\nSELECT 2", {{1, 1, 1, 10}, {2, 1, 2, max}}},
      {Dialect::postgresql, "SELECT 1;\rSELECT 2", {{1, 1, 1, 10}, {1, 11, 1, max}}},
  };
  for (const auto& c : cases) {
    auto positions = statements_position(c.dialect, c.sql);
    // ASSERT rather than EXPECT: the next line dereferences the result, which holds a value only
    // on success.
    ASSERT_TRUE(positions) << c.sql;
    EXPECT_EQ(*positions, c.positions) << c.sql;
  }
}

TEST(StatementsPosition, FailsOnTextTheTokenizerRejects) {
  EXPECT_FALSE(statements_position(Dialect::postgresql, "SELECT 'abc"));
  // The first statement is complete and already collected when the open comment is met, yet the
  // error replaces the whole list.
  EXPECT_FALSE(statements_position(Dialect::postgresql, "SELECT 1; /* open"));
  EXPECT_FALSE(statements_position(Dialect::mysql, "SELECT `a"));
  // The same text is fine where the quote means nothing special.
  EXPECT_TRUE(statements_position(Dialect::mssql, "SELECT `a"));
}

struct DdlCase {
  Dialect dialect;
  // Each string is judged on its own, in order, until one is of the table class.
  std::vector<std::string> sqls;
  // In the order table, suggest. A table change sets both flags, so {true, false} is never a
  // result.
  DdlType expected;
};

// Only the first two tokens that are not trivia count, so TEMPORARY, OR or UNIQUE after CREATE
// gives no flag. "USE mydb" counts because USE accepts a second word that is no keyword; "DETACH
// f" does not, as DETACH needs DATABASE there. Even so, each text examined is read to its end, so
// an unterminated string cancels a leading CREATE TABLE.
TEST(DdlType, FirstTwoWordsDecide) {
  const DdlCase cases[] = {
      {Dialect::postgresql, {"SELECT 1", "create index i on t(a)"}, {false, true}},
      {Dialect::postgresql, {"CREATE INDEX i ON t(a)", "DROP TABLE t"}, {true, true}},
      {Dialect::mysql, {"USE mydb"}, {true, true}},
      {Dialect::mysql, {"USE data"}, {false, false}},  // DATA is a keyword, not a name
      {Dialect::mysql, {"USE `data`"}, {true, true}},  // quoted: a name
      {Dialect::mssql, {"USE [my db]"}, {true, true}},
      {Dialect::postgresql, {"/* c */ ALTER VIEW v AS SELECT 1"}, {true, true}},
      {Dialect::postgresql, {}, {false, false}},
      {Dialect::postgresql, {"create Table t (a int)"}, {true, true}},
      {Dialect::postgresql, {"CREATE TEMPORARY TABLE t (a int)"}, {false, false}},
      {Dialect::postgresql, {"CREATE OR REPLACE VIEW v AS SELECT 1"}, {false, false}},
      {Dialect::postgresql, {"CREATE UNIQUE INDEX i ON t(a)"}, {false, false}},
      {Dialect::postgresql, {"DROP FUNCTION f", "ALTER TYPE e ADD VALUE 'x'"}, {false, true}},
      {Dialect::mysql, {"RENAME TABLE a TO b"}, {true, true}},
      {Dialect::sqlite, {"ATTACH DATABASE 'f.db' AS f"}, {true, true}},
      {Dialect::sqlite, {"DETACH f"}, {false, false}},
      {Dialect::postgresql, {"SET search_path TO x"}, {false, false}},
      {Dialect::postgresql, {"SET SCHEMA 'x'"}, {true, true}},
      {Dialect::databricks, {"USE CATALOG main"}, {true, true}},
      {Dialect::postgresql, {"CREATE"}, {false, false}},
      {Dialect::postgresql, {"CREATE 'x'"}, {false, false}},
      // A text that cannot be tokenized adds nothing; the others still count.
      {Dialect::postgresql, {"CREATE TABLE t (a text default 'x)", "CREATE INDEX i ON t(a)"}, {false, true}},
      // table ends the batch: the broken text after it is never read.
      {Dialect::postgresql, {"DROP TABLE t", "CREATE TABLE 'x"}, {true, true}},
  };
  for (const auto& c : cases) {
    // The empty batch is one of the rows, and indexing its first text for the label would be
    // undefined behaviour.
    EXPECT_EQ(ddl_type(c.dialect, c.sqls), c.expected) << (c.sqls.empty() ? "" : c.sqls[0]);
  }
}

}  // namespace
}  // namespace tessalune::query

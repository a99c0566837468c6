#include "query/text_tools.hpp"

#include <gtest/gtest.h>

#include <string>

#include "query/keywords.hpp"

namespace tessalune::query {
namespace {

struct MinifyCase {
  Dialect dialect;
  std::string_view sql;
  std::string_view minified;
};

TEST(Minify, OneLinePerStatement) {
  const MinifyCase cases[] = {
      {Dialect::postgresql, "", ""},
      {Dialect::postgresql, " \n\t\r\n", ""},
      {Dialect::postgresql, "\u00a0\u3000\u2028 ", ""},  // Unicode white space only
      {Dialect::postgresql, "SELECT a,\n  b -- the columns\nFROM t /* no filter */\n  WHERE x = 1;\n\nselect 2",
       "SELECT a, b FROM t WHERE x = 1;\nselect 2;"},
      // Case, quoting and string contents stay as written.
      {Dialect::postgresql, "select 'a  b' ,  \"Mixed  Case\" from T", "select 'a  b', \"Mixed  Case\" from T;"},
      {Dialect::postgresql, "SELECT count( * ) FROM t;;", "SELECT count(*) FROM t;"},
      // A dropped comment still separates: the two minus signs must not become "--".
      {Dialect::postgresql, "SELECT 1 - -1, 2 -/**/-2", "SELECT 1 - -1, 2 - -2;"},
      {Dialect::postgresql, "SELECT/**/1", "SELECT 1;"},
      {Dialect::postgresql, "CREATE FUNCTION f() RETURNS int AS $$\n  SELECT 1;\n$$ LANGUAGE sql",
       "CREATE FUNCTION f() RETURNS int AS $$\n  SELECT 1;\n$$ LANGUAGE sql;"},
      // Comments the server acts on are kept.
      {Dialect::mysql, "SELECT /*+ MAX_EXECUTION_TIME(1000) */ a -- c\nFROM t",
       "SELECT /*+ MAX_EXECUTION_TIME(1000) */ a FROM t;"},
      {Dialect::mysql, "/*!40101 SET NAMES utf8 */;\nSELECT 1", "/*!40101 SET NAMES utf8 */;\nSELECT 1;"},
      {Dialect::mysql, "SELECT 1 # note\n+ 2", "SELECT 1 + 2;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minify(c.dialect, c.sql), c.minified) << c.sql;
  }
}

TEST(Minify, TextWithoutStatementsComesBackUnchanged) {
  EXPECT_EQ(minify(Dialect::postgresql, "  -- only a comment\n "), "  -- only a comment\n ");
  EXPECT_EQ(minify(Dialect::mysql, "/* a */ ; # b"), "/* a */ ; # b");
}

TEST(Minify, TextTheDialectRejectsGetsTheOneLineLayout) {
  // Reserved words in capitals, two line feeds after each semicolon.
  EXPECT_EQ(minify(Dialect::postgresql, "selec a\n  from t; selec 2"), "selec a FROM t;\n\nselec 2");
  EXPECT_EQ(minify(Dialect::postgresql, "select 'abc"), "SELECT 'abc");
  // Backticks quote names in MySQL only.
  EXPECT_EQ(minify(Dialect::mysql, "SELECT `a`\nFROM t"), "SELECT `a` FROM t;");
  EXPECT_EQ(minify(Dialect::mssql, "SELECT `a`\nFROM t"), "SELECT `a` FROM t");
  // A line comment keeps its line feed, or the code after it would become comment.
  EXPECT_EQ(minify(Dialect::postgresql, "selec 1 -- note\nfrom t"), "selec 1 -- note\nFROM t");
}

struct FormatCase {
  std::string_view sql;
  std::string_view formatted;
};

TEST(Format, ClauseLayout) {
  const FormatCase cases[] = {
      {"select a, b from t where x = 1", "SELECT\n  a,\n  b\nFROM\n  t\nWHERE\n  x = 1"},
      {"select count(a) from t group by b order by c desc limit 5, 10",
       "SELECT\n  count(a)\nFROM\n  t\nGROUP BY\n  b\nORDER BY\n  c DESC\nLIMIT\n  5, 10"},
      {"select 1; select 2", "SELECT\n  1;\n\nSELECT\n  2"},
      {"select 1;", "SELECT\n  1;"},
      {"select * from a left join b on a.id = b.id where x = 1 and y between 1 and 2 or z",
       "SELECT\n  *\nFROM\n  a\n  LEFT JOIN b ON a.id = b.id\nWHERE\n  x = 1\n  AND y BETWEEN 1 AND 2\n  OR z"},
      {"select a from (select b from t) s", "SELECT\n  a\nFROM\n  (\n    SELECT\n      b\n    FROM\n      t\n  ) s"},
      {"select a from t union all select b from u", "SELECT\n  a\nFROM\n  t\nUNION ALL\nSELECT\n  b\nFROM\n  u"},
      {"insert into t (a, b) values (1, 'x')", "INSERT INTO\n  t (a, b)\nVALUES\n  (1, 'x')"},
      {"update t set a = 1, b = 2 where c", "UPDATE\n  t\nSET\n  a = 1,\n  b = 2\nWHERE\n  c"},
      {"select -1, a::int, x - 1, t.*, f(-x)", "SELECT\n  -1,\n  a::int,\n  x - 1,\n  t.*,\n  f(-x)"},
      {"select case when a = 1 then 'one' else 'other' end from t",
       "SELECT\n  CASE WHEN a = 1 THEN 'one' ELSE 'other' END\nFROM\n  t"},
      {"select case when alpha_value = 1 then 'one' when alpha_value = 2 then 'two' else 'many' end",
       "SELECT\n  CASE\n    WHEN alpha_value = 1 THEN 'one'\n    WHEN alpha_value = 2 THEN 'two'\n"
       "    ELSE 'many'\n  END"},
      // Quoted text is never re-cased or re-spaced.
      {"select 'from  x', \"select\", `where` from t", "SELECT\n  'from  x',\n  \"select\",\n  `where`\nFROM\n  t"},
      // Bracketed names and subscripts come through whole.
      {"select [from], a[1], array[1, 2] from t", "SELECT\n  [from],\n  a[1],\n  ARRAY[1, 2]\nFROM\n  t"},
      // A prefix glued to its string stays glued.
      {"select N'abc', x'0a', _utf8'z'", "SELECT\n  N'abc',\n  x'0a',\n  _utf8'z'"},
      // Backslashes: escapes where only that reading closes every string, else plain.
      {R"(select 'it\'s  from', 1)", "SELECT\n  'it\\'s  from',\n  1"},
      {R"(select 'C:\', 'from  x')", "SELECT\n  'C:\\',\n  'from  x'"},
      // A line comment ends its line, whichever of -- and # starts it.
      {"select a, -- first\n b from t", "SELECT\n  a,\n  -- first\n  b\nFROM\n  t"},
      {"select a # note\nfrom t", "SELECT\n  a # note\nFROM\n  t"},
      // Any text gets a layout, even an unterminated one.
      {"select 'abc", "SELECT\n  'abc"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.sql), c.formatted) << c.sql;
  }
}

TEST(Format, ParenthesisedBlocksBreakBeyondFiftyCharacters) {
  EXPECT_EQ(format("select * from t where a in (1, 2, 3)"), "SELECT\n  *\nFROM\n  t\nWHERE\n  a IN (1, 2, 3)");
  EXPECT_EQ(format("select * from t where a in (111111, 222222, 333333, 444444, 555555, 666666, 777777)"),
            "SELECT\n  *\nFROM\n  t\nWHERE\n  a IN (\n    111111,\n    222222,\n    333333,\n"
            "    444444,\n    555555,\n    666666,\n    777777\n  )");
}

// Deep nesting must neither hang the formatter nor grow its output with the square of the
// depth: indentation stops growing at a fixed depth.
TEST(Format, DeepNestingStaysLinear) {
  const std::string deep = "select " + std::string(20000, '(') + "1" + std::string(20000, ')');
  const std::string out = format(deep);
  EXPECT_LT(out.size(), deep.size() * 80);
  EXPECT_EQ(out.substr(0, 11), "SELECT\n  (\n");
  // Nesting far below the cap still indents level by level.
  EXPECT_EQ(format("select (((select 1 from t where a = 1 and b = 2 and c = 3)))"),
            "SELECT\n  (\n    (\n      (\n        SELECT\n          1\n        FROM\n          t\n"
            "        WHERE\n          a = 1\n          AND b = 2\n          AND c = 3\n      )\n    )\n  )");
}

// Beyond layout the formatter changes nothing: without white space, and with letter case
// folded, its output is its input. A fault here would change what a statement does.
TEST(Format, ChangesOnlyWhiteSpaceAndCase) {
  const std::string_view texts[] = {
      "select a,b from t where x=1 and y in (select z from u where w like 'a b%') order by 1",
      "with recursive r(n) as (values (1) union all select n+1 from r where n<10) select * from r",
      "insert into t values (1,'it''s'),(2,$$x y$$); delete from t where a<>b -- done\n",
      "select case when a then b else c end, cast(x as int), count(distinct y) from t group by 1",
      "SELECT /* keep */ a FROM t -- tail",
  };
  auto squeeze = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c != ' ' && c != '\n') out += c;
    }
    return ascii_upper(out);
  };
  for (auto text : texts) {
    EXPECT_EQ(squeeze(format(text)), squeeze(text)) << text;
  }
}

}  // namespace
}  // namespace tessalune::query

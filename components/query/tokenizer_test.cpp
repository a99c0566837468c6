/*
 * Pins down how a text is cut into tokens in different SQL dialects, where a failure is reported
 * and how spans are counted. The token tables go through describe, which flattens a token list
 * into one string, so a wrong kind, a wrong boundary and a failure all show up in the same
 * comparison. The fault table looks at the error itself, and the last test walks the tokens in
 * lenient mode to see that offsets and locations chain from start to end.
 */
#include "query/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/dialect.hpp"

namespace tessalune::query {
namespace {

std::string kind_name(TokenKind kind) {
  switch (kind) {
    case TokenKind::whitespace: return "ws";
    case TokenKind::line_comment: return "line";
    case TokenKind::block_comment: return "block";
    case TokenKind::word: return "word";
    case TokenKind::quoted_identifier: return "ident";
    case TokenKind::string: return "str";
    case TokenKind::number: return "num";
    case TokenKind::placeholder: return "param";
    case TokenKind::semicolon: return "semi";
    case TokenKind::punctuation: return "punct";
    case TokenKind::other: return "other";
  }
  // Reached only by a value outside the enumerators above; the switch has no default, so a
  // compiler that warns about unhandled enumerators can point at a kind missing here.
  return "?";
}

// The tokens other than white space, written "kind:text" and joined by " | ".
std::string describe(Dialect dialect, std::string_view text) {
  // Strict mode, so an unterminated token comes back as the "error: ..." text and fails the
  // comparison with a readable message.
  auto tokens = tokenize(text, dialect_rules(dialect));
  if (!tokens) return "error: " + tokens.error().display();
  std::string out;
  for (const auto& t : *tokens) {
    // Tests the kind and not is_trivia(), which would drop the comments too, and the cases check
    // those.
    if (t.kind == TokenKind::whitespace) continue;
    if (!out.empty()) out += " | ";
    // The token's own text follows the colon unchanged, so a token that starts with a colon shows
    // more of them: `:name` prints as "param::name" and `::` as "punct:::".
    out += kind_name(t.kind) + ":" + std::string(t.text(text));
  }
  return out;
}

struct LexCase {
  Dialect dialect;
  std::string_view text;
  std::string_view tokens;
};

TEST(Tokenizer, QuotingAndCommentsFollowTheDialect) {
  const LexCase cases[] = {
      // '' doubling everywhere; backslashes escape only where the dialect says so.
      {Dialect::ansi, "'a''b'", "str:'a''b'"},
      {Dialect::postgresql, R"('C:\' x)", R"(str:'C:\' | word:x)"},
      {Dialect::postgresql, R"(E'a\'b' x)", R"(str:E'a\'b' | word:x)"},
      {Dialect::mysql, R"('it\'s' "dq\"x")", R"(str:'it\'s' | str:"dq\"x")"},
      {Dialect::clickhouse, R"("i\"d" 'a\'b')", R"(ident:"i\"d" | str:'a\'b')"},
      {Dialect::databricks, R"(r'C:\' 'a\'b')", R"(str:r'C:\' | str:'a\'b')"},
      {Dialect::postgresql, "\"col\"\"x\"", "ident:\"col\"\"x\""},
      // Dollar quoting hides semicolons and quotes; $1 is a parameter.
      {Dialect::postgresql, "$fn$ a; 'b $fn$ $1", "str:$fn$ a; 'b $fn$ | param:$1"},
      {Dialect::duckdb, "$$x$$", "str:$$x$$"},
      {Dialect::sqlite, "$x", "punct:$ | word:x"},
      // Identifier quotes.
      {Dialect::mysql, "`a``b`", "ident:`a``b`"},
      {Dialect::mssql, "[a]]b] #tmp @v @@version", "ident:[a]]b] | word:#tmp | param:@v | param:@@version"},
      {Dialect::sqlite, "[a b]", "ident:[a b]"},
      {Dialect::postgresql, "a[1]", "word:a | punct:[ | num:1 | punct:]"},
      {Dialect::mssql, "`a`", "other:` | word:a | other:`"},
      // Triple-quoted strings.
      {Dialect::bigquery, "'''it's''' \"\"\"a\"b\"\"\"", "str:'''it's''' | str:\"\"\"a\"b\"\"\""},
      // Comments: # where the dialect has it; nested /* */ where it nests.
      {Dialect::mysql, "a # c ; d\nb", "word:a | line:# c ; d | word:b"},
      {Dialect::postgresql, "a #> b", "word:a | punct:#> | word:b"},
      {Dialect::postgresql, "/* a /* b */ c */ x", "block:/* a /* b */ c */ | word:x"},
      {Dialect::sqlite, "/* a /* b */ c */", "block:/* a /* b */ | word:c | punct:* | punct:/"},
      // MySQL: "--" starts a comment only before white space, so 1--1 is arithmetic.
      {Dialect::mysql, "1--1 -- c", "num:1 | punct:- | punct:- | num:1 | line:-- c"},
      {Dialect::postgresql, "1--1", "num:1 | line:--1"},
      // Numbers, operators, placeholders.
      {Dialect::postgresql, "a::int>=.5e3 0xFF ? :name",
       "word:a | punct::: | word:int | punct:>= | num:.5e3 | num:0xFF | param:? | param::name"},
      {Dialect::ansi, "name_1é", "word:name_1é"},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing case, since every row reports from this same line.
    EXPECT_EQ(describe(c.dialect, c.text), c.tokens) << c.text;
  }
}

TEST(Tokenizer, ServerCommentsAreMarked) {
  std::string_view text = "/*+ hint */ /*! code */ /* plain */";
  auto mysql = tokenize(text, dialect_rules(Dialect::mysql)).value();
  auto pg = tokenize(text, dialect_rules(Dialect::postgresql)).value();
  // Three comments and the two single spaces between them, so the comments sit at indexes 0, 2 and
  // 4.
  ASSERT_EQ(mysql.size(), 5u);
  EXPECT_TRUE(mysql[0].server_comment);
  EXPECT_TRUE(mysql[2].server_comment);
  EXPECT_FALSE(mysql[4].server_comment);
  // /*! is MySQL's alone; hints are read everywhere.
  EXPECT_TRUE(pg[0].server_comment);
  EXPECT_FALSE(pg[2].server_comment);
}

// The expected location is the start of the unfinished token, not the place where the text ran
// out.
struct FaultCase {
  Dialect dialect;
  std::string_view text;
  TokenizeFault fault;
  Location at;
};

TEST(Tokenizer, UnterminatedTokensFailWhereTheyStart) {
  const FaultCase cases[] = {
      {Dialect::postgresql, "SELECT 'abc", TokenizeFault::unterminated_string, {1, 8}},
      {Dialect::postgresql, "SELECT\n  \"abc", TokenizeFault::unterminated_identifier, {2, 3}},
      {Dialect::mysql, R"(SELECT 'a\')", TokenizeFault::unterminated_string, {1, 8}},
      {Dialect::mysql, "SELECT \"abc", TokenizeFault::unterminated_string, {1, 8}},
      {Dialect::mysql, "SELECT `abc", TokenizeFault::unterminated_identifier, {1, 8}},
      {Dialect::mssql, "SELECT [abc", TokenizeFault::unterminated_identifier, {1, 8}},
      {Dialect::sqlite, "x /* abc", TokenizeFault::unterminated_comment, {1, 3}},
      {Dialect::postgresql, "x /* a /* b */", TokenizeFault::unterminated_comment, {1, 3}},
      {Dialect::postgresql, "x $f$ a $g$", TokenizeFault::unterminated_dollar_string, {1, 3}},
      {Dialect::bigquery, "x '''a''", TokenizeFault::unterminated_string, {1, 3}},
      {Dialect::postgresql, "x '", TokenizeFault::unterminated_string, {1, 3}},
  };
  for (const auto& c : cases) {
    auto tokens = tokenize(c.text, dialect_rules(c.dialect));
    // Must be an ASSERT, because the lines below read error(), which needs a failed result; the
    // first text that tokenizes therefore ends the whole test.
    ASSERT_FALSE(tokens) << c.text;
    EXPECT_EQ(tokens.error().fault, c.fault) << c.text;
    EXPECT_EQ(tokens.error().at, c.at) << c.text;
  }
  auto error = tokenize("SELECT 'abc", dialect_rules(Dialect::ansi)).error();
  EXPECT_EQ(error.display(), "Unterminated string literal at Line: 1, Column: 8");
}

TEST(Tokenizer, LenientModeRunsUnterminatedTokensToTheEnd) {
  std::string_view text = "SELECT 'abc; x";
  auto tokens = tokenize(text, dialect_rules(Dialect::ansi), true).value();
  // The word, the space and one string: the semicolon and the x are swallowed by the open quote
  // and give no tokens of their own.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[2].kind, TokenKind::string);
  EXPECT_EQ(tokens[2].text(text), "'abc; x");
}

TEST(Tokenizer, SpansCountScalarValuesAndOnlyLineFeedsStartLines) {
  // 𝄞 is four bytes and one column; é two bytes and one column; \r is an ordinary character.
  std::string_view text = "'𝄞é' x\r\ny\rz";
  auto tokens = tokenize(text, dialect_rules(Dialect::ansi)).value();
  ASSERT_EQ(tokens.size(), 7u);
  // The token is 8 bytes long (1 + 4 + 2 + 1) but 4 columns wide, so it ends just after column 4.
  EXPECT_EQ(tokens[0].end, (Location{1, 5}));
  EXPECT_EQ(tokens[2].start, (Location{1, 6}));
  EXPECT_EQ(tokens[3].kind, TokenKind::whitespace);  // "\r\n"
  EXPECT_EQ(tokens[3].end, (Location{2, 1}));
  EXPECT_EQ(tokens[4].start, (Location{2, 1}));
  // "y\rz": \r is white space but no line break, so z is on line 2, column 3.
  EXPECT_EQ(tokens[6].start, (Location{2, 3}));
}

TEST(Tokenizer, TokensCoverTheTextInOrder) {
  // Every byte belongs to exactly one token, in order, with spans that chain; this holds
  // for odd input too (control characters, a lone backslash, broken UTF-8).
  const std::string_view texts[] = {
      "SELECT a, b FROM t WHERE x = 'y' -- c\n;",
      "\x01\\ \xff\xfe @ $ : # ` ] } {",
      "é\n𝄞\n\n",
  };
  // The bound 9 is the same count the fuzz target uses in `data[0] % 9`; a dialect with a higher
  // value would not be run here.
  for (int d = 0; d < 9; ++d) {
    for (auto text : texts) {
      // Lenient, so that a quote character that opens a token in some dialect and is never closed
      // still gives a token list.
      auto tokens = tokenize(text, dialect_rules(static_cast<Dialect>(d)), true).value();
      std::size_t offset = 0;
      Location at;
      for (const auto& t : tokens) {
        EXPECT_EQ(t.offset, offset);
        // An empty token would keep the offsets chained, so the other checks would not notice it.
        EXPECT_GT(t.length, 0u);
        EXPECT_EQ(t.start, at);
        offset += t.length;
        at = t.end;
      }
      // Without this a list that stops early would pass, since the loop only compares neighbouring
      // tokens.
      EXPECT_EQ(offset, text.size());
    }
  }
}

}  // namespace
}  // namespace tessalune::query

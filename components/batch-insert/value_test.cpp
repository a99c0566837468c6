// The value kinds: how the alternatives of a column are read, what each kind draws over many
// seeded draws, and how a quoted text stays inside its literal in every literal style.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch-insert/value.hpp"
#include "config/kinds.hpp"
#include "core/number.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace tessalune::batch_insert {
namespace {

// "ok" for a list that reads, else the reader's message.
std::string read_values(std::string_view text, std::vector<InsertValue>* out = nullptr) {
  // A text that is not JSON at all gets the "bad JSON: " prefix, so a typing slip in a test case
  // cannot pass for a message of the value reader, which is what the tests compare.
  auto tree = json::parse_value(text);
  if (!tree) return "bad JSON: " + tree.error().display();
  auto read = json::from_value<std::vector<InsertValue>>(*tree);
  if (!read) return read.error().display();
  // Filled only after a successful read, so on any error the caller's vector keeps what it held.
  // The list is moved out because `read` is not used again.
  if (out != nullptr) *out = std::move(*read);
  return "ok";
}

// `result` owns its text because some expected messages are joined at run time from a prefix and
// the list of kinds, while `json` can stay a view of a string literal.
struct ReadCase {
  std::string_view json;
  std::string result;
};

TEST(BatchInsertValueReader, AcceptsAndRefusesWithTheExactTexts) {
  // The tail shared by the unknown-variant messages. It names the kinds in the order of the
  // InsertValue alternatives, so adding, renaming or moving a kind means changing this text too.
  const std::string kinds =
      "expected one of `Default`, `Null`, `Custom`, `RandomInteger`, `RandomFloat`, `RandomText`, `RandomBoolean`, "
      "`RandomUuid`, `RandomEmail`, `RandomIpAddress`, `RandomDate`, `RandomTime`, `RandomDatetime`, "
      "`RandomUnixTimestamp`";
  // The accepted forms come first, then the refused ones. The two spellings differ in strictness:
  // an object may leave out "options" for a kind without any, but the array form needs both
  // places, so ["RandomUuid",null] reads and ["RandomUuid"] fails with length 1. Unknown keys such
  // as "comment" are skipped, both beside "type" and inside "options".
  const std::vector<ReadCase> cases = {
      {R"([{"type":"Null"},{"type":"Default","options":null}])", "ok"},
      {R"([{"type":"RandomUuid"},{"type":"RandomUuid","options":null},["RandomUuid",null]])", "ok"},
      {R"([{"type":{"RandomEmail":null}}])", "ok"},
      {R"([{"type":"RandomIpAddress","options":{"contain":{"IPv4":null}}}])", "ok"},
      {R"([{"type":"RandomInteger","options":{"min":1,"max":2,"comment":"x"}},{"comment":1,"type":"Null"}])", "ok"},
      {"[]", "ok"},
      {R"([["RandomUuid"]])", "invalid length 1, expected adjacently tagged enum InsertValue"},
      {R"([[]])", "invalid length 0, expected adjacently tagged enum InsertValue"},
      {R"([["RandomUuid",null,0]])", "invalid length 3, expected fewer elements in array"},
      {R"([[5,null]])", "invalid type: integer `5`, expected variant identifier"},
      {R"([{"type":{"RandomEmail":1}}])", "invalid type: integer `1`, expected unit"},
      {R"([{"type":{}}])", "invalid value: map, expected map with a single key"},
      {R"([{"type":5}])", "invalid type: integer `5`, expected string or map"},
      {R"([{"type":"RandomInteger"}])", "missing field `options`"},
      {R"([{"options":{"min":1,"max":2}}])", "missing field `type`"},
      {R"([{"type":"null"}])", "unknown variant `null`, " + kinds},
      {R"([{"type":"randomuuid"}])", "unknown variant `randomuuid`, " + kinds},
      {R"([{"type":"Custom","options":{"value":"x"}}])", "missing field `raw`"},
      {R"([{"type":"Custom","options":{"raw":true}}])", "missing field `value`"},
      {R"([{"type":"Custom","options":{"value":5,"raw":true}}])", "invalid type: integer `5`, expected a string"},
      {R"([{"type":"Custom","options":["x",true]}])", "invalid type: sequence, expected struct variant InsertValue::Custom"},
      {R"([{"type":"RandomText","options":[3,8]}])", "invalid type: sequence, expected struct variant InsertValue::RandomText"},
      {R"([{"type":"RandomText"}])", "missing field `options`"},
      {R"([{"type":"Null","options":{}}])", "invalid type: map, expected unit variant InsertValue::Null"},
      {R"([{"type":"Default","options":0}])", "invalid type: integer `0`, expected unit variant InsertValue::Default"},
      {R"([{"type":"RandomInteger","options":{"min":1.5,"max":2}}])", "invalid type: floating point `1.5`, expected i64"},
      {R"([{"type":"RandomInteger","options":{"min":1,"max":9223372036854775808}}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"([{"type":"RandomText","options":{"min":-1,"max":2}}])", "invalid value: integer `-1`, expected usize"},
      {R"([{"type":"RandomText","options":{"min":1,"max":2.0}}])", "invalid type: floating point `2.0`, expected usize"},
      {R"([{"type":"RandomFloat","options":{"min":"0","max":1}}])", "invalid type: string \"0\", expected f32"},
      {R"([{"type":"RandomUnixTimestamp","options":{"ms":1}}])", "invalid type: integer `1`, expected a boolean"},
      {R"([{"type":"RandomIpAddress","options":{"contain":"ipv6"}}])",
       "unknown variant `ipv6`, expected one of `IPv4/IPv6`, `IPv4`, `IPv6`"},
      {R"([{"type":"RandomIpAddress","options":{"contain":{}}}])", "invalid value: map, expected map with a single key"},
      {R"([{"type":"RandomIpAddress","options":{"contain":7}}])", "invalid type: integer `7`, expected string or map"},
      {R"(["Null"])", "invalid type: string \"Null\", expected adjacently tagged enum InsertValue"},
      {R"({})", "invalid type: map, expected a sequence"},
  };
  // The JSON is printed with a failure because the cases have no names. EXPECT lets the remaining
  // cases run after one mismatch.
  for (const auto& c : cases) EXPECT_EQ(read_values(c.json), c.result) << c.json;
}

// With "options" first, the reader meets the fields before it knows which kind they belong to. The
// array form gives the kind first, so both orders must lead to the same alternative with the same
// bounds.
TEST(BatchInsertValueReader, OptionsBeforeTypeReadTheSame) {
  std::vector<InsertValue> a, b;
  ASSERT_EQ(read_values(R"([{"options":{"min":3,"max":8},"type":"RandomText"}])", &a), "ok");
  ASSERT_EQ(read_values(R"([["RandomText",{"min":3,"max":8}]])", &b), "ok");
  // ASSERT stops the test here if a list is empty, since the lines below index element 0.
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // std::get throws when another alternative is held, so a wrongly chosen kind fails the test
  // instead of giving unrelated fields.
  const auto& ta = std::get<RandomText>(a[0]);
  const auto& tb = std::get<RandomText>(b[0]);
  EXPECT_EQ(ta.min, 3u);
  EXPECT_EQ(ta.max, 8u);
  EXPECT_EQ(tb.min, 3u);
  EXPECT_EQ(tb.max, 8u);
  // The buffered options meet the same errors as options read in place.
  EXPECT_EQ(read_values(R"([{"options":{"min":1.5,"max":2},"type":"RandomInteger"}])"),
            "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(read_values(R"([{"options":{},"type":"Null"}])"), "invalid type: map, expected unit variant InsertValue::Null");
}

TEST(BatchInsertValueReader, KindsAndFieldsLandInTheirPlaces) {
  std::vector<InsertValue> v;
  // One list covers several kinds, and the checks below find each value by its position. New
  // entries belong at the end, or the indexes 0 to 6 have to be renumbered.
  ASSERT_EQ(read_values(R"([
      {"type":"Custom","options":{"value":"O'Brien","raw":false}},
      {"type":"RandomFloat","options":{"min":1,"max":2}},
      {"type":"RandomFloat","options":{"min":0.1,"max":1e39}},
      {"type":"RandomIpAddress","options":{"contain":"IPv6"}},
      {"type":"RandomUnixTimestamp","options":{"ms":true}},
      {"type":"RandomInteger","options":{"min":-9223372036854775808,"max":9223372036854775807}},
      {"type":"RandomFloat","options":{"min":0,"max":1000,"scale":2}}])",
                        &v),
            "ok");
  ASSERT_EQ(v.size(), 7u);
  EXPECT_FALSE(std::get<RandomFloat>(v[1]).scale.has_value());
  EXPECT_EQ(std::get<RandomFloat>(v[6]).scale, std::optional<std::uint8_t>(2));
  EXPECT_EQ(std::get<Custom>(v[0]).value, "O'Brien");
  EXPECT_FALSE(std::get<Custom>(v[0]).raw);
  EXPECT_EQ(std::get<RandomFloat>(v[1]).min, 1.0f);
  EXPECT_EQ(std::get<RandomFloat>(v[1]).max, 2.0f);
  EXPECT_EQ(std::get<RandomFloat>(v[2]).min, 0.1f);  // nearest single-precision value
  // 1e39 is beyond the largest float, about 3.4e38, and reads as infinity rather than as an error.
  // Refusing it is left to check_insert_value, which rejects a range that is not finite.
  EXPECT_TRUE(std::isinf(std::get<RandomFloat>(v[2]).max));
  EXPECT_EQ(std::get<RandomIpAddress>(v[3]).contain, IpVersion::V6);
  EXPECT_TRUE(std::get<RandomUnixTimestamp>(v[4]).ms);
  // Both ends of the 64-bit range must arrive exactly. A detour through double would spoil the
  // upper one, because 9223372036854775807 rounds to 2^63, which no longer fits.
  EXPECT_EQ(std::get<RandomInteger>(v[5]).min, INT64_MIN);
  EXPECT_EQ(std::get<RandomInteger>(v[5]).max, INT64_MAX);
}

// ---- rendering --------------------------------------------------------------------------------

std::string render(const InsertValue& v, RandomSource& r, LiteralStyle style = LiteralStyle::standard) {
  // render_insert_value appends, so each call starts from an empty string to give the text of this
  // one value alone.
  std::string out;
  render_insert_value(v, r, style, out);
  return out;
}

// The text between the outer single quotes; fails the test when they are missing.
std::string unquote(const std::string& s) {
  // EXPECT is used because ASSERT can only stand in a function returning void. The function
  // therefore runs on after a failure, and the return line has its own length check before cutting
  // the quotes off.
  EXPECT_GE(s.size(), 2u) << s;
  EXPECT_EQ(s.front(), '\'') << s;
  EXPECT_EQ(s.back(), '\'') << s;
  return s.size() >= 2 ? s.substr(1, s.size() - 2) : s;
}

// Large enough for the counting checks below: seven equally likely integers come up about 2857
// times each, and each of the 279 address endings about 72 times. The seeds are fixed, so a
// passing count does not waver from run to run.
constexpr int draws = 20000;

TEST(BatchInsertRender, KeywordsAndCustomTexts) {
  auto r = RandomSource::seeded(1);
  EXPECT_EQ(render(Default{}, r), "DEFAULT");
  EXPECT_EQ(render(Null{}, r), "NULL");
  EXPECT_EQ(render(Custom{"O'Brien", false}, r), "'O''Brien'");
  EXPECT_EQ(render(Custom{"O'Brien", true}, r), "O'Brien");
  EXPECT_EQ(render(Custom{"NOW()", true}, r), "NOW()");
  EXPECT_EQ(render(Custom{"", false}, r), "''");
  std::set<std::string> booleans;
  // With both values equally likely, 200 draws would miss one of them with a chance of about 2 in
  // 2^200, so a set of one element points to a broken draw.
  for (int i = 0; i < 200; ++i) booleans.insert(render(RandomBoolean{}, r));
  EXPECT_EQ(booleans, (std::set<std::string>{"FALSE", "TRUE"}));
}

// A text with quotes, backslashes and a NUL, in each literal style: what is written, and that
// reading the literal back by that style's rules ends exactly at the closing quote.
TEST(BatchInsertRender, QuotedTextsCannotLeaveTheirLiteral) {
  struct Case {
    LiteralStyle style;
    std::string_view text;
    std::string_view literal;
  };
  using namespace std::string_view_literals;
  const std::vector<Case> cases = {
      {LiteralStyle::standard, R"(it's \ fine)", R"('it''s \ fine')"},
      {LiteralStyle::standard, R"(\')", R"('\''')"},
      {LiteralStyle::backslash, R"(it's \ fine)", R"('it''s \\ fine')"},
      {LiteralStyle::backslash, R"(\')", R"('\\''')"},
      {LiteralStyle::backslash, "a\0b"sv, R"('a\0b')"},
      {LiteralStyle::backslash, R"(x\)", R"('x\\')"},
      {LiteralStyle::backslash_quote, R"(it's \ fine)", R"('it\'s \\ fine')"},
      {LiteralStyle::backslash_quote, R"(\')", R"('\\\'')"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string_literal(out, c.text, c.style);
    EXPECT_EQ(out, c.literal) << c.text;
    // Scan as the database does: the literal must close at its last byte and nowhere before.
    const bool backslash = c.style != LiteralStyle::standard;
    // Byte 0 is the opening quote, so the scan begins behind it.
    std::size_t i = 1;
    for (; i < out.size(); ++i) {
      // A backslash takes the next byte with it, whatever that is, so an escaped quote is not seen
      // as the end. The standard style must not do this, since there a backslash escapes nothing.
      if (backslash && out[i] == '\\') {
        ++i;
      } else if (out[i] == '\'') {
        // Two quotes in a row stand for one quote inside the text and are stepped over together; a
        // single one closes the literal.
        if (i + 1 < out.size() && out[i + 1] == '\'')
          ++i;
        else
          break;
      }
    }
    // For 'x\\' the size is 5: the scan steps over x, jumps over the backslash pair at 2 and 3,
    // and stops at the quote at 4, the last byte. Had the backslash not been doubled, the scan of
    // 'x\' would run off the end at 4 instead of stopping at 3, and the check would fail.
    EXPECT_EQ(i, out.size() - 1) << out;
  }
  EXPECT_TRUE(literal_can_hold(LiteralStyle::backslash, "a\0b"sv));
  EXPECT_FALSE(literal_can_hold(LiteralStyle::standard, "a\0b"sv));
  EXPECT_FALSE(literal_can_hold(LiteralStyle::backslash_quote, "a\0b"sv));
  EXPECT_TRUE(literal_can_hold(LiteralStyle::standard, R"(a'\b)"));
}

// The style decides how every quoted text is escaped, so a database put in the wrong family would
// get literals that may end early. A kind name without a dialect makes value() throw, which also
// fails the test.
TEST(BatchInsertRender, LiteralStyleFollowsTheDialectFamily) {
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("PostgreSQL").value()), LiteralStyle::standard);
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("SQLite").value()), LiteralStyle::standard);
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("MSSQL").value()), LiteralStyle::standard);
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("MariaDB").value()), LiteralStyle::backslash);
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("ClickHouse").value()), LiteralStyle::backslash);
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("BigQuery").value()), LiteralStyle::backslash_quote);
  EXPECT_EQ(literal_style(config::dialect_for_kind_name("Databricks").value()), LiteralStyle::backslash_quote);
}

TEST(BatchInsertRender, IntegersStayInRangeAndReachBothEnds) {
  auto r = RandomSource::seeded(2);
  // Equal bounds leave a single possible value, which also shows that the sign is written.
  EXPECT_EQ(render(RandomInteger{-7, -7}, r), "-7");
  std::map<std::int64_t, int> seen;
  for (int i = 0; i < draws; ++i) {
    const auto v = core::parse_int<std::int64_t>(render(RandomInteger{-3, 3}, r));
    ASSERT_TRUE(v.has_value());
    ++seen[*v];
  }
  // ASSERT guards the begin() and rbegin() reads below, which need a map that is not empty. Seven
  // keys with the ends -3 and 3 mean that every integer between was drawn.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen.begin()->first, -3);
  EXPECT_EQ(seen.rbegin()->first, 3);
  for (const auto& [value, n] : seen) EXPECT_NEAR(n, draws / 7, draws / 7 / 5) << value;  // within 20%
  // The whole 64-bit range: both signs and numbers beyond 32 bits turn up.
  bool negative = false, positive = false, wide = false;
  // This range has 2^64 values, a count that wraps to 0 in 64-bit arithmetic, while `below` needs
  // n above 0. Only about one value in 8 million lies within 2^40 of zero, so 200 draws are plenty
  // to find a wide one.
  for (int i = 0; i < 200; ++i) {
    const auto v = *core::parse_int<std::int64_t>(render(RandomInteger{INT64_MIN, INT64_MAX}, r));
    negative |= v < 0;
    positive |= v > 0;
    wide |= v > (std::int64_t{1} << 40) || v < -(std::int64_t{1} << 40);
  }
  EXPECT_TRUE(negative && positive && wide);
}

// A column of a fixed scale (numeric(10,2)) is given exactly that many digits after the point,
// never the drawn value's shortest form (590.87146).
TEST(BatchInsertRender, ScaledFloatsHaveTheColumnsDigits) {
  auto r = RandomSource::seeded(5);
  // Equal bounds fix the drawn value, so these lines test the formatting alone. Here 2.5 is filled
  // up with a zero to the two digits of the column.
  EXPECT_EQ(render(RandomFloat{2.5f, 2.5f, 2}, r), "2.50");
  EXPECT_EQ(render(RandomFloat{590.87146f, 590.87146f, 2}, r), "590.87");
  EXPECT_EQ(render(RandomFloat{-0.5f, -0.5f, 0}, r), "0");  // rounded to zero: no sign
  // Together with the line above, this pins ties to the even neighbour: -0.5 goes to 0 and -1.5
  // goes to -2. Rounding away from zero would turn the first into -1, and rounding towards zero
  // would turn the second into -1.
  EXPECT_EQ(render(RandomFloat{-1.5f, -1.5f, 0}, r), "-2");
  EXPECT_EQ(render(RandomFloat{7.0f, 7.0f, 3}, r), "7.000");
  for (int i = 0; i < 2000; ++i) {
    const std::string s = render(RandomFloat{0.0f, 1000.0f, 2}, r);
    const auto point = s.find('.');
    // Must hold before the digit count, which subtracts the position of the point. For 590.87 the
    // size is 6 and the point is at 3, leaving 2 digits.
    ASSERT_NE(point, std::string::npos) << s;
    ASSERT_EQ(s.size() - point - 1, 2u) << s;
  }
}

TEST(BatchInsertRender, FloatsArePositionalShortestAndBelowMax) {
  auto r = RandomSource::seeded(3);
  EXPECT_EQ(render(RandomFloat{2.5f, 2.5f, std::nullopt}, r), "2.5");
  EXPECT_EQ(render(RandomFloat{3.0f, 3.0f, std::nullopt}, r), "3");
  EXPECT_EQ(render(RandomFloat{1e-7f, 1e-7f, std::nullopt}, r), "0.0000001");
  EXPECT_EQ(render(RandomFloat{-0.5f, -0.5f, std::nullopt}, r), "-0.5");
  // The float nearest to 1e20 is really 100000002004087734272. The shortest digits that read back
  // to it are a 1 with zeros behind it, and those are written without an exponent.
  EXPECT_EQ(render(RandomFloat{1e20f, 1e20f, std::nullopt}, r), "100000000000000000000");
  // Each starts at the far end of the range, so the first draw replaces both.
  double low = 1, high = 0;
  for (int i = 0; i < draws; ++i) {
    const std::string s = render(RandomFloat{0.0f, 1.0f, std::nullopt}, r);
    ASSERT_EQ(s.find_first_of("eE"), std::string::npos) << s;
    const auto f = core::parse_float32(s);
    ASSERT_TRUE(f.has_value()) << s;
    EXPECT_EQ(core::format_float32_plain(*f), s);  // shortest: reads back and writes the same
    ASSERT_GE(*f, 0.0f);
    ASSERT_LT(*f, 1.0f);
    low = std::min(low, static_cast<double>(*f));
    high = std::max(high, static_cast<double>(*f));
  }
  // About 20 of the 20000 draws should fall within 0.001 of each end, so a draw that leaves out
  // either edge of the range is noticed.
  EXPECT_LT(low, 0.001);
  EXPECT_GT(high, 0.999);
  // A negative range with a width other than 1 shows that the draw is both scaled and shifted. The
  // upper check accepts -50 itself, unlike the strict one for 0 to 1 above.
  for (int i = 0; i < 2000; ++i) {
    const float f = *core::parse_float32(render(RandomFloat{-100.0f, -50.0f, std::nullopt}, r));
    ASSERT_GE(f, -100.0f);
    ASSERT_LE(f, -50.0f);
  }
}

TEST(BatchInsertRender, TextsHaveTheirLengthAndAlphabet) {
  auto r = RandomSource::seeded(4);
  // Length 0 is allowed and still gives a complete literal, the two quotes with nothing between
  // them.
  EXPECT_EQ(render(RandomText{0, 0}, r), "''");
  std::set<std::size_t> lengths;
  std::set<char> chars;
  for (int i = 0; i < 5000; ++i) {
    const std::string t = unquote(render(RandomText{2, 9}, r));
    lengths.insert(t.size());
    for (char c : t) {
      ASSERT_NE(TEXT_CHARS.find(c), std::string_view::npos) << t;
      chars.insert(c);
    }
  }
  EXPECT_EQ(lengths, (std::set<std::size_t>{2, 3, 4, 5, 6, 7, 8, 9}));
  // 5000 texts averaging 5.5 characters give about 440 uses of each of the 62 characters, so a
  // missing one means that the index never reaches part of the table.
  EXPECT_EQ(chars.size(), TEXT_CHARS.size());
}

TEST(BatchInsertRender, UuidsAreVersionFour) {
  auto r = RandomSource::seeded(5);
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string u = unquote(render(RandomUuid{}, r));
    ASSERT_EQ(u.size(), 36u);
    for (std::size_t p = 0; p < u.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23)
        ASSERT_EQ(u[p], '-') << u;
      else
        ASSERT_NE(std::string_view("0123456789abcdef").find(u[p]), std::string_view::npos) << u;
    }
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth, where
    // the two top bits are fixed to 10, leaving only 8, 9, a or b.
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // The kernel's bytes in the product's own mode.
  auto os = RandomSource::os();
  EXPECT_NE(render(RandomUuid{}, os), render(RandomUuid{}, os));
}

TEST(BatchInsertRender, EmailsFollowTheirTables) {
  EXPECT_EQ(EMAIL_TOP_LEVEL_DOMAINS.front(), "com");
  // Entries 33 and 34 sit on the border between the generic and the country names, so an entry
  // added to or lost from the first part shows here even if the total is unchanged.
  EXPECT_EQ(EMAIL_TOP_LEVEL_DOMAINS[33], "xyz");
  EXPECT_EQ(EMAIL_TOP_LEVEL_DOMAINS[34], "ac");
  EXPECT_EQ(EMAIL_TOP_LEVEL_DOMAINS.back(), "zw");
  EXPECT_EQ(std::count(EMAIL_TOP_LEVEL_DOMAINS.begin(), EMAIL_TOP_LEVEL_DOMAINS.end(), "io"), 2);
  EXPECT_EQ(EMAIL_LOCAL_CHARS.size(), 62u);
  auto r = RandomSource::seeded(6);
  std::set<std::size_t> local_lengths, label_lengths;
  std::map<std::string, int> tlds;
  for (int i = 0; i < draws; ++i) {
    const std::string e = unquote(render(RandomEmail{}, r));
    const auto at = e.find('@');
    // The search starts at the '@' so that it finds the dot of the domain. Without an '@' it
    // starts past the end and finds nothing, and the two ASSERTs below report that before any
    // cutting.
    const auto dot = e.find('.', at);
    ASSERT_NE(at, std::string::npos) << e;
    ASSERT_NE(dot, std::string::npos) << e;
    const std::string local = e.substr(0, at), label = e.substr(at + 1, dot - at - 1), tld = e.substr(dot + 1);
    local_lengths.insert(local.size());
    label_lengths.insert(label.size());
    ASSERT_EQ(local.find('j'), std::string::npos) << e;
    ASSERT_EQ(label.find_first_not_of(EMAIL_DOMAIN_CHARS), std::string::npos) << e;
    ASSERT_EQ(local.find_first_not_of(EMAIL_LOCAL_CHARS), std::string::npos) << e;
    // Distinct positions: a digit (one position each) never repeats; a label letter other than
    // "g" (which stands twice in the run) never repeats.
    for (char c : std::string_view("0123456789")) ASSERT_LE(std::count(local.begin(), local.end(), c), 1) << e;
    // Letters of the local part are not counted like this: its table holds the letter run twice,
    // so most letters can come up twice and "g" four times.
    for (char c : label)
      if (c != 'g') {
        ASSERT_EQ(std::count(label.begin(), label.end(), c), 1) << e;
      }
    // Counting by name merges the two "io" entries. That name should collect about 143 of the
    // 20000 draws, against about 72 for any other.
    ++tlds[tld];
  }
  EXPECT_EQ(*local_lengths.begin(), 1u);
  EXPECT_EQ(*local_lengths.rbegin(), 16u);
  EXPECT_EQ(local_lengths.size(), 16u);
  EXPECT_EQ(label_lengths, (std::set<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(tlds.size(), 278u);  // 279 entries, "io" twice
  // "io" is drawn twice as often as another name: expect 2/279 of the draws.
  EXPECT_NEAR(tlds["io"], 2.0 * draws / 279, 0.5 * 2.0 * draws / 279);
}

TEST(BatchInsertRender, Ipv6TextFormIsCanonical) {
  struct Case {
    std::uint64_t high, low;
    std::string_view text;
  };
  // In the case with equal runs the groups are 2001, db8, 0, 0, 1, 0, 0, 1: only the first pair of
  // zeros becomes "::" and the second is written out. The dotted ending appears only when the
  // first 80 bits are zero and the next 16 are ones, with c0000201 read as 192.0.2.1.
  const std::vector<Case> cases = {
      {0, 0, "::"},
      {0, 1, "::1"},
      {0x20010db800000000ULL, 0x0000000000000001ULL, "2001:db8::1"},
      {0x20010db800000000ULL, 0x0001000000000001ULL, "2001:db8::1:0:0:1"},     // first of equal runs
      {0x20010db800010000ULL, 0x0000000000010001ULL, "2001:db8:1::1:1"},       // the longer run wins
      {0x20010db800010001ULL, 0x0001000100010000ULL, "2001:db8:1:1:1:1:1:0"},  // one zero group stays
      {0x0000000000000000ULL, 0x0000ffffc0000201ULL, "::ffff:192.0.2.1"},
      {0x0000000000000000ULL, 0x00000000c0000201ULL, "::c000:201"},  // not mapped: plain groups
      {0xfe80000000000000ULL, 0x0000000000000000ULL, "fe80::"},
      {0xABCD000000000000ULL, 0x00000000000000ffULL, "abcd::ff"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_ipv6(out, c.high, c.low);
    EXPECT_EQ(out, c.text);
  }
  // Many addresses with zero groups placed at random: each reads back to its bits, and matches
  // the C library's text form wherever that form is the RFC's (it writes ::a.b.c.d for
  // addresses whose first 96 bits are zero, which the RFC no longer asks for).
  auto r = RandomSource::seeded(7);
  for (int i = 0; i < draws; ++i) {
    std::uint64_t words[2] = {0, 0};
    for (int g = 0; g < 8; ++g) {
      // Half of the groups are zero, a quarter are ffff and the rest are other nonzero values.
      // Evenly drawn bits would give a zero group only once in 65536, leaving the "::" choice
      // almost untested. This mix also yields the IPv4-mapped prefix about once in 128 addresses.
      const std::uint64_t pick = r.uniform(0, 3);
      const std::uint64_t group = pick < 2 ? 0 : pick == 2 ? 0xffff : r.uniform(1, 0xffff);
      // Group 0 is the topmost 16 bits of the first word. Group 5, for example, goes into words[1]
      // shifted left by 32.
      words[g / 4] |= group << (48 - 16 * (g % 4));
    }
    std::string out;
    append_ipv6(out, words[0], words[1]);
    unsigned char bytes[16];
    ASSERT_EQ(inet_pton(AF_INET6, out.c_str(), bytes), 1) << out;
    // inet_pton gives the bytes in network order, highest first, so byte 9 is compared with
    // words[1] shifted right by 48.
    for (int b = 0; b < 16; ++b) ASSERT_EQ(bytes[b], static_cast<unsigned char>(words[b / 8] >> (56 - 8 * (b % 8)))) << out;
    // These addresses have already passed the read-back check above; only the comparison with the
    // library's spelling is left out. Mapped addresses are still compared, since the upper half of
    // their second word is ffff.
    if (words[0] == 0 && (words[1] >> 32) == 0) continue;
    char expect[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, bytes, expect, sizeof expect), nullptr);
    ASSERT_EQ(out, expect);
  }
}

TEST(BatchInsertRender, IpAddressesOfEachFamily) {
  auto r = RandomSource::seeded(8);
  int v4 = 0, v6 = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string a = unquote(render(RandomIpAddress{IpVersion::Any}, r));
    unsigned char bytes[16];
    // Each text must parse as one family or the other. The order of the attempts does not matter,
    // because an IPv6 text contains colons and cannot parse as IPv4.
    if (inet_pton(AF_INET, a.c_str(), bytes) == 1)
      ++v4;  // inet_pton refuses leading zeros
    else if (inet_pton(AF_INET6, a.c_str(), bytes) == 1)
      ++v6;
    else
      FAIL() << a;
  }
  // For an even choice the count strays by about 32 as a standard deviation, so 200 leaves ample
  // room while still catching a lopsided pick.
  EXPECT_NEAR(v4, 2000, 200);
  EXPECT_EQ(v4 + v6, 4000);
  for (int i = 0; i < 500; ++i) {
    const std::string a4 = unquote(render(RandomIpAddress{IpVersion::V4}, r));
    const std::string a6 = unquote(render(RandomIpAddress{IpVersion::V6}, r));
    unsigned char bytes[16];
    ASSERT_EQ(inet_pton(AF_INET, a4.c_str(), bytes), 1) << a4;
    ASSERT_EQ(inet_pton(AF_INET6, a6.c_str(), bytes), 1) << a6;
    ASSERT_EQ(a6.find_first_of("ABCDEF"), std::string::npos) << a6;
  }
}

// The month is tested before lengths[m - 1] is read, and && stops there, so a month of 0 or 13
// never indexes outside the table. The year has no limits here; callers check its range
// themselves.
bool valid_date(int y, int m, int d) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m >= 1 && m <= 12 && d >= 1 && d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0);
}

TEST(BatchInsertRender, DatesAndTimesAreReal) {
  auto r = RandomSource::seeded(9);
  std::map<int, int> months;
  std::set<int> years;
  for (int i = 0; i < 100000; ++i) {
    const std::string s = unquote(render(RandomDate{}, r));
    // The fixed length makes sure that months and days are padded with zeros, which sscanf alone
    // would not notice.
    ASSERT_EQ(s.size(), 10u) << s;
    int y = 0, m = 0, d = 0;
    ASSERT_EQ(std::sscanf(s.c_str(), "%4d-%2d-%2d", &y, &m, &d), 3) << s;
    ASSERT_TRUE(y >= 1900 && y <= 2100 && valid_date(y, m, d)) << s;
    ++months[m];
    years.insert(y);
  }
  // 1900 to 2100 with both ends included is 201 years, each expected about 500 times in 100000
  // draws.
  EXPECT_EQ(years.size(), 201u);
  for (const auto& [m, n] : months) EXPECT_NEAR(n, 100000 / 12, 100000 / 12 / 10) << m;  // each month alike
  // 2000-02-29 can occur: draw Feb dates of leap 2000 only through the whole draw is too rare,
  // so check the calendar rule the draw uses instead.
  EXPECT_TRUE(valid_date(2000, 2, 29));
  // 1900 and 2100, the two ends of the drawn range, divide by 100 but not by 400, so neither has a
  // leap day, although both divide by 4.
  EXPECT_FALSE(valid_date(1900, 2, 29));
  EXPECT_FALSE(valid_date(2100, 2, 29));
  for (int i = 0; i < 5000; ++i) {
    const std::string t = unquote(render(RandomTime{}, r));
    int h = 0, m = 0, s = 0;
    ASSERT_EQ(t.size(), 8u) << t;
    ASSERT_EQ(std::sscanf(t.c_str(), "%2d:%2d:%2d", &h, &m, &s), 3) << t;
    ASSERT_TRUE(h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59) << t;
    const std::string dt = unquote(render(RandomDatetime{}, r));
    int y = 0, mo = 0, d = 0;
    ASSERT_EQ(dt.size(), 19u) << dt;
    // Checked on its own because a blank in a sscanf format matches any run of white space, even
    // an empty one.
    ASSERT_EQ(dt[10], ' ') << dt;
    ASSERT_EQ(std::sscanf(dt.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &m, &s), 6) << dt;
    ASSERT_TRUE(valid_date(y, mo, d) && h <= 23 && m <= 59 && s <= 59) << dt;
  }
}

TEST(BatchInsertRender, LeapDaysOccurOnlyInLeapYears) {
  auto r = RandomSource::seeded(10);
  bool leap_day = false;
  // If years, months and days are each evenly likely, a leap day comes up about once in 1400
  // draws, which makes roughly 280 here. A much smaller loop could miss it and fail for no reason.
  for (int i = 0; i < 400000; ++i) {
    const std::string s = render(RandomDate{}, r);
    // The quotes are still on the text, so in '2000-02-29' the year starts at index 1 and the
    // month at 6. The closing quote is part of the comparison.
    if (s.compare(6, 6, "02-29'") == 0) {
      const int y = std::stoi(s.substr(1, 4));
      ASSERT_TRUE((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) << s;
      leap_day = true;
    }
  }
  EXPECT_TRUE(leap_day);
}

TEST(BatchInsertRender, UnixTimestampsStayWithin2100) {
  auto r = RandomSource::seeded(11);
  std::uint64_t top_s = 0, top_ms = 0;
  for (int i = 0; i < draws; ++i) {
    const std::string s = render(RandomUnixTimestamp{false}, r);
    const std::string ms = render(RandomUnixTimestamp{true}, r);
    ASSERT_NE(s.front(), '-');
    const auto vs = core::parse_int<std::uint64_t>(s);
    const auto vms = core::parse_int<std::uint64_t>(ms);
    ASSERT_TRUE(vs && vms);
    ASSERT_LE(*vs, 4102444800u);
    ASSERT_LE(*vms, 4102444800000u);
    top_s = std::max(top_s, *vs);
    top_ms = std::max(top_ms, *vms);
  }
  // The upper checks alone would pass for a draw that stays far too low, such as milliseconds
  // drawn from the range of seconds. Reaching the top tenth of each range rules that out.
  EXPECT_GT(top_s, 4102444800u / 10 * 9);
  EXPECT_GT(top_ms, 4102444800000u / 10 * 9);
}

// The key stream is ChaCha20's: RFC 8439 A.1, test vectors 1 and 2 (all-zero key, zero nonce,
// blocks 0 and 1), read as little-endian words.
TEST(BatchInsertRandom, KeyStreamIsChaCha20) {
  const std::array<std::uint8_t, 32> zero{};
  auto r = RandomSource::keyed(zero);
  const std::uint8_t block0[16] = {0x76, 0xb8, 0xe0, 0xad, 0xa0, 0xf1, 0x3d, 0x90,
                                   0x40, 0x5d, 0x6a, 0xe5, 0x53, 0x86, 0xbd, 0x28};
  const std::uint8_t block1[16] = {0x9f, 0x07, 0xe7, 0xbe, 0x55, 0x51, 0x38, 0x7a,
                                   0x98, 0xba, 0x97, 0x7c, 0x73, 0x2d, 0x08, 0x0d};
  // Going from byte 7 down to byte 0 leaves b[0] in the lowest place, so the result is
  // little-endian on any machine. The first word of block 0 becomes 0x903df1a0ade0b876.
  auto word = [](const std::uint8_t* b) {
    std::uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = w << 8 | b[i];
    return w;
  };
  EXPECT_EQ(r.next_u64(), word(block0));
  EXPECT_EQ(r.next_u64(), word(block0 + 8));
  // A block is 64 bytes, or eight draws. Two were compared and six are skipped here, so the next
  // draw is the first of block 1 and shows that the block counter advanced.
  for (int i = 0; i < 6; ++i) r.next_u64();
  EXPECT_EQ(r.next_u64(), word(block1));
  EXPECT_EQ(r.next_u64(), word(block1 + 8));
  // The product's own source: kernel-keyed, different in every source, and still drawing after
  // several reseeds.
  auto a = RandomSource::os(), b = RandomSource::os();
  EXPECT_NE(a.next_u64(), b.next_u64());
  std::uint64_t ones = 0;
  // Three times the reseed interval in 8-byte words, 393216 draws, so the loop runs across key
  // changes.
  const std::uint64_t words = 3 * RandomSource::reseed_bytes / 8;
  for (std::uint64_t i = 0; i < words; ++i) ones += static_cast<std::uint64_t>(__builtin_popcountll(a.next_u64()));
  // This source is not seeded, so the tolerance has to hold for any key. Over about 25 million
  // bits the share of ones strays by about 0.0001, a tenth of what is allowed.
  EXPECT_NEAR(static_cast<double>(ones) / static_cast<double>(words * 64), 0.5, 0.001);
}

// Emails take many draws of differing ranges, and the texts pile up in one string per source, so a
// single draw out of step among the 50 rounds would show in the comparison.
TEST(BatchInsertRender, SeededSourcesRepeatAndDiffer) {
  auto a = RandomSource::seeded(42), b = RandomSource::seeded(42), c = RandomSource::seeded(43);
  std::string sa, sb, sc;
  for (int i = 0; i < 50; ++i) {
    render_insert_value(RandomEmail{}, a, LiteralStyle::standard, sa);
    render_insert_value(RandomEmail{}, b, LiteralStyle::standard, sb);
    render_insert_value(RandomEmail{}, c, LiteralStyle::standard, sc);
  }
  EXPECT_EQ(sa, sb);
  EXPECT_NE(sa, sc);
}

TEST(BatchInsertLimits, RefusesRangesWithNoValue) {
  using namespace std::string_literals;
  const float inf = INFINITY;
  struct Case {
    InsertValue value;
    std::string_view error;  // empty: accepted
  };
  // For floats the width of the range must be finite as well as its ends: -3e38 to 3e38 spans
  // 6e38, more than a float can hold, while -1e38 to 1e38 spans 2e38 and is accepted. The largest
  // text length is itself allowed. The s suffix keeps the NUL within the Custom texts.
  const std::vector<Case> cases = {
      {RandomInteger{5, 1}, "RandomInteger of column `c`: min 5 is greater than max 1"},
      {RandomInteger{INT64_MIN, INT64_MAX}, ""},
      {RandomFloat{2.5f, 1.0f, std::nullopt}, "RandomFloat of column `c`: min 2.5 is greater than max 1.0"},
      {RandomFloat{0.0f, inf, std::nullopt}, "RandomFloat of column `c`: the range from min 0.0 to max inf is not finite"},
      {RandomFloat{-3e38f, 3e38f, std::nullopt}, "RandomFloat of column `c`: the range from min -3e38 to max 3e38 is not finite"},
      {RandomFloat{-1e38f, 1e38f, std::nullopt}, ""},
      {RandomText{9, 3}, "RandomText of column `c`: min 9 is greater than max 3"},
      {RandomText{0, UINT64_MAX},
       "RandomText of column `c`: max 18446744073709551615 is longer than the 1048576 characters a text may have"},
      {RandomText{0, max_random_text_length}, ""},
      {Custom{"a\0b"s, false},
       "Custom of column `c`: the text holds a NUL character, which a string of this database cannot hold"},
      {Custom{"a\0b"s, true}, ""},  // raw SQL is the caller's own
      {Custom{R"(it's \)", false}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_insert_value(c.value, "c", LiteralStyle::standard), c.error);
  // The text refused above for the standard style is accepted here, because the backslash style
  // can write a NUL as \0. The answer depends on the database as well as on the value.
  EXPECT_EQ(check_insert_value(Custom{"a\0b"s, false}, "c", LiteralStyle::backslash), "");
}

}  // namespace
}  // namespace tessalune::batch_insert

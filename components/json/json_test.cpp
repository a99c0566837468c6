// The JSON text reader, the two trees and the writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/text_reader_entry.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::json {
namespace {

// Folds success and failure into one string, so a table row can state its outcome as plain text.
// The "ok " prefix keeps a parsed value from being mistaken for an error message.
std::string parse_outcome(std::string_view text) {
  auto v = parse_value(text);
  return v ? "ok " + to_text(*v) : v.error().display();
}

TEST(TextReader, SyntaxErrorsAndTheirPositions) {
  struct Case {
    std::string_view input, expected;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[#]", "expected value at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},      // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // beyond U+10FFFF
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n1,\r\n2 3]", "expected `,` or `]` at line 3 column 3"},
  };
  // The input is streamed into the message because the rows share this one check, and EXPECT lets
  // the later rows run after a failure.
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.input), c.expected) << c.input;
}

TEST(TextReader, NestingLimit) {
  // 127 open containers read; the 128th is refused where it opens.
  EXPECT_TRUE(parse_value(std::string(127, '[') + std::string(127, ']')));
  // Each bracket is one byte, so the column equals the depth at which the reader gave up.
  EXPECT_EQ(parse_outcome(std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails at the limit instead of exhausting the stack.
  EXPECT_EQ(parse_outcome(std::string(100000, '{')), "key must be a string at line 1 column 2");
  EXPECT_EQ(parse_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

// The input is a raw string, so the backslashes reach the reader and it does the decoding, not the
// C++ compiler.
TEST(TextReader, StringsDecodeEscapesAndKeepUtf8) {
  auto v = parse_value(R"(["\"\\\/\b\f\n\r\t","\u00e9\ud83d\ude00","é😀","\u0000"])");
  ASSERT_TRUE(v);
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].as_string(), "\"\\/\b\f\n\r\t");
  // The pair d83d, de00 joins to 0x10000 + (0x3d << 10) + 0x200 = U+1F600, which is the four bytes
  // f0 9f 98 80. The third element holds the same text unescaped, so both spellings must decode
  // alike.
  EXPECT_EQ(a[1].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(a[2].as_string(), a[1].as_string());
  // The length is given explicitly because a NUL in a plain literal would end the string and
  // compare as empty.
  EXPECT_EQ(a[3].as_string(), std::string(1, '\0'));
}

TEST(Trees, ValueTreeSortsAndKeepsTheLastRepeatedMember) {
  const std::string_view text = R"({"b":1,"a":{"z":0,"y":[{"d":1,"c":2}]},"b":3})";
  auto v = parse_value(text);
  ASSERT_TRUE(v);
  // Sorting reaches nested objects, even those inside arrays, while the arrays keep their own
  // order. Of the two "b" members the later value, 3, remains.
  EXPECT_EQ(to_text(*v), R"({"a":{"y":[{"c":2,"d":1}],"z":0},"b":3})");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("b")->as_u64(), 3u);
  EXPECT_EQ(v->find("c"), nullptr);
  // The content tree keeps the text's order and every repeated member.
  auto c = parse_content(text);
  ASSERT_TRUE(c);
  // The comparison with the input works because the text is already compact, without any spaces.
  EXPECT_EQ(to_text(*c), text);
  // Normalizing sorts the members and drops the earlier repeats, which is exactly what separates
  // the two trees here.
  normalize(*c);
  EXPECT_EQ(*c, *v);
}

// Non-negative integers up to 2^64-1 are u64, negative ones down to -2^63 are i64, and the rest is
// f64. One step beyond either end falls to f64 with rounding. Minus zero counts as the u64 zero.
TEST(Trees, NumbersFallInThreeClasses) {
  auto v =
      parse_value("[0,-0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,1.5,2e3,1e-400]");
  ASSERT_TRUE(v);
  const Type expected[] = {Type::u64, Type::u64, Type::i64, Type::u64, Type::f64,
                           Type::i64, Type::f64, Type::f64, Type::f64, Type::f64};
  const auto& a = v->as_array();
  // ASSERT, not EXPECT, since the loop below indexes both arrays by the same i.
  ASSERT_EQ(a.size(), std::size(expected));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].type(), expected[i]) << i;
  EXPECT_EQ(a[3].as_u64(), 18446744073709551615u);
  EXPECT_EQ(a[5].as_i64(), INT64_MIN);
  // A whole f64 is written with ".0" or an exponent, so 2e3 becomes 2000.0 and is still f64 when
  // read again. Underflow gives 0.0, whereas overflow such as 1e400 is an error.
  EXPECT_EQ(to_text(*v),
            "[0,0,-1,18446744073709551615,1.8446744073709552e19,-9223372036854775808,-9.223372036854776e18,1.5,"
            "2000.0,0.0]");
}

TEST(Trees, FoundTexts) {
  EXPECT_EQ(found_text(Value()), "null");
  EXPECT_EQ(found_text(Value(false)), "boolean `false`");
  EXPECT_EQ(found_text(Value(-1)), "integer `-1`");
  EXPECT_EQ(found_text(Value(80.0)), "floating point `80.0`");
  EXPECT_EQ(found_text(Value(1e20)), "floating point `1e20`");
  EXPECT_EQ(found_text(Value(1.5e-7)), "floating point `1.5e-7`");
  // The string is shown in escaped form, so a line break in the input cannot break the message
  // over two lines.
  EXPECT_EQ(found_text(Value("a\"b\\\n")), R"(string "a\"b\\\n")");
  EXPECT_EQ(found_text(Value(Value::Array{})), "sequence");
  EXPECT_EQ(found_text(Value(Value::Object{})), "map");
}

TEST(Writer, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  append_escaped(out, "\"\\\n\t\x01\x1f\x7f/\xc3\xa9\xf0\x9f\x98\x80\b\f\r");
  EXPECT_EQ(out, "\"\\\"\\\\\\n\\t\\u0001\\u001f\x7f/\xc3\xa9\xf0\x9f\x98\x80\\b\\f\\r\"");
}

TEST(Writer, CompactTokensWithCommasInTheirPlace) {
  std::string out;
  Writer w(out);
  w.begin_array();
  w.begin_object();
  w.key("a");
  w.u64(1);
  w.key("b");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.begin_object();
  w.end_object();
  w.i64(-5);
  w.f64(0.5);
  // JSON has no spelling for infinity, so the writer puts null to keep the output valid.
  w.f64(std::numeric_limits<double>::infinity());
  w.string("");
  w.null();
  w.end_array();
  EXPECT_EQ(out, R"([{"a":1,"b":[]},{},-5,0.5,null,"",null])");
}

TEST(Writer, PairListsInListOrder) {
  const std::vector<std::pair<std::string, std::string>> pairs = {{"b", "2"}, {"a", "1\""}};
  std::string out;
  Writer w(out);
  w.begin_array();
  write_key_value_list(w, pairs);
  write_pairs_object(w, pairs);
  // An empty list must still give a complete object, with a comma before it.
  write_pairs_object(w, {});
  w.end_array();
  EXPECT_EQ(out, R"([[{"key":"b","value":"2"},{"key":"a","value":"1\""}],{"b":"2","a":"1\""},{}])");
}

TEST(Writer, IndentedFormOfACell) {
  auto v = parse_value(R"({"b": 1, "a": [true, null]})");
  ASSERT_TRUE(v);
  std::string out;
  write_value_pretty(out, *v);
  EXPECT_EQ(out, "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}");
  // The result is dereferenced without a check, so this helper is only for valid JSON.
  auto one = [](std::string_view text) {
    std::string s;
    write_value_pretty(s, *parse_value(text));
    return s;
  };
  // Empty containers stay on one line, at the top level and as a member.
  EXPECT_EQ(one("{}"), "{}");
  EXPECT_EQ(one("[]"), "[]");
  EXPECT_EQ(one(R"("abc")"), R"("abc")");
  EXPECT_EQ(one(R"({"a":{}})"), "{\n  \"a\": {}\n}");
}

// The fuzz entry point over its corpus and a few generated extremes: any crash, leak (under
// the sanitizer build) or broken round trip fails here as it would under libFuzzer.
TEST(FuzzCorpus, TextReaderSurvivesEveryInput) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(JSON_FUZZ_CORPUS))) {
    // Binary mode keeps the bytes as stored, since text mode may change line ends on some
    // platforms.
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::text_reader_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++files;
  }
  // Without this count a missing corpus would let the test pass having read nothing.
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
  // These cover depth far beyond the limit, a string of 500 escaped backslashes that never closes,
  // and a four-byte UTF-8 sequence cut after three bytes.
  const std::string generated[] = {
      std::string(200000, '['),
      R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"choice":["unit",null]})",
      R"({"choice":{"options":)" + std::string(200000, '{'),
      std::string("\"") + std::string(1000, '\\'),
      "{\"choice\":[\"leaf\",[\"\xf0\x9f\x98\"]]}",
  };
  for (const auto& g : generated) fuzz::text_reader_one_input(reinterpret_cast<const std::uint8_t*>(g.data()), g.size());
  // The counter is an int because an 8-bit type could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    fuzz::text_reader_one_input(reinterpret_cast<const std::uint8_t*>(one.data()), one.size());
  }
}

}  // namespace
}  // namespace tessalune::json

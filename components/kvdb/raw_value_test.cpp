// The Redis console's shaping and debug notation of replies.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json/record.hpp"
#include "kvdb/fuzz/console_reply_entry.hpp"
#include "kvdb/raw_value.hpp"
#include "testsupport/build_tree.hpp"

namespace tessalune::kvdb {
namespace {

using redis::Reply;
using redis::ReplyKind;

// Leaves the members that the kind does not use at their defaults; the builders below fill in the
// one or two that it does.
Reply make(ReplyKind k) {
  Reply r;
  r.kind = k;
  return r;
}
Reply blob(std::string s) {
  Reply r = make(ReplyKind::BlobString);
  r.text = std::move(s);
  return r;
}
Reply integer(std::int64_t i) {
  Reply r = make(ReplyKind::Integer);
  r.integer = i;
  return r;
}
Reply dbl(double d) {
  Reply r = make(ReplyKind::Double);
  r.number = d;
  return r;
}
// For a Map the elements are flat, keys and values in turn: {f, [x, y], g, []} is two entries. For
// a Push the first element becomes the kind, and a lone element of an Attribute is its data, with
// no attributes.
Reply agg(ReplyKind k, std::vector<Reply> e) {
  Reply r = make(k);
  r.elements = std::move(e);
  return r;
}
// Relies on a default-constructed Reply being the nil one; the tests expect "(NIL)" and "Nil" for
// it.
Reply nil() { return Reply{}; }
Reply verbatim(std::string format, std::string text) {
  Reply r = make(ReplyKind::Verbatim);
  r.format = std::move(format);
  r.text = std::move(text);
  return r;
}
// An error takes its whole line here, code included ("ERR syntax error"); the code under test
// splits it.
Reply with_text(ReplyKind k, std::string text) {
  Reply r = make(k);
  r.text = std::move(text);
  return r;
}

// Runs both steps, reply to RawValue and RawValue to page value, and gives JSON, so one comparison
// covers tag and content. A refusal becomes "fails: " and its text, which can't be confused with
// JSON because that starts with a brace.
std::string shaped(Reply r) {
  auto v = redis_render_reply(raw_value_from_reply(std::move(r)));
  return v ? json::to_json(*v) : "fails: " + v.error().display();
}
// Needs no failure branch: the debug writer reports a reply that is too deep as its returned text.
std::string notation(Reply r) { return raw_value_notation(raw_value_from_reply(std::move(r))); }

TEST(RedisRendering, ShapesOfReplies) {
  // An empty aggregate gets a placeholder text only on its own: [] reads "(EMPTY ARRAY)", while
  // [[]] is a list without items. Nested arrays flatten into the list, and inside a map value they
  // join with line feeds, so [x, y] is "x\ny". The R"x( delimiter is needed where the JSON holds
  // )" itself, as after (NIL), and "a\xff" stands apart from "b" because the hex escape would
  // otherwise take the b as a digit.
  const std::vector<std::pair<Reply, std::string>> cases{
      {nil(), R"x({"type":"string","value":"(NIL)"})x"},
      {integer(-7), R"({"type":"string","value":"-7"})"},
      {dbl(3), R"({"type":"string","value":"3"})"},
      {dbl(1e21), R"({"type":"string","value":"1000000000000000000000"})"},
      {dbl(1e-7), R"({"type":"string","value":"0.0000001"})"},
      {dbl(HUGE_VAL), R"({"type":"string","value":"inf"})"},
      {blob("a\xff"
            "b"),
       "{\"type\":\"string\",\"value\":\"a\xef\xbf\xbd"
       "b\"}"},
      {agg(ReplyKind::Array, {}), R"x({"type":"string","value":"(EMPTY ARRAY)"})x"},
      {agg(ReplyKind::Array, {agg(ReplyKind::Array, {})}), R"({"type":"list","value":[]})"},
      {agg(ReplyKind::Array, {blob("a"), agg(ReplyKind::Array, {blob("b"), blob("c")})}),
       R"({"type":"list","value":["a","b","c"]})"},
      {agg(ReplyKind::Map, {blob("f"), agg(ReplyKind::Array, {blob("x"), blob("y")}), blob("g"), agg(ReplyKind::Array, {})}),
       R"({"type":"map","value":[{"key":"f","value":"x\ny"},{"key":"g","value":""}]})"},
      {agg(ReplyKind::Set, {}), R"x({"type":"string","value":"(EMPTY SET)"})x"},
      {agg(ReplyKind::Map, {}), R"x({"type":"string","value":"(EMPTY MAP)"})x"},
      {agg(ReplyKind::Push, {blob("message")}), R"x({"type":"list","value":["message","(EMPTY PUSH)"]})x"},
      {verbatim("txt", "hi"), R"({"type":"list","value":["txt","hi"]})"},
      {agg(ReplyKind::Attribute, {blob("v")}),
       R"x({"type":"map","value":[{"key":"v","value":""},{"key":"(EMPTY ATTRIBUTES)","value":""}]})x"},
      {with_text(ReplyKind::BigNumber, "-123456789012345678901234567890"),
       R"({"type":"string","value":"-123456789012345678901234567890"})"},
      // MGET of one present and one missing key: the missing one reads (NIL), the reply is shown.
      {agg(ReplyKind::Array, {blob("v"), nil()}), R"x({"type":"list","value":["v","(NIL)"]})x"},
      {agg(ReplyKind::Set, {agg(ReplyKind::Array, {integer(1)})}),
       "fails: Error: ERROR: Invalid subtype: \nList([\r\n    /*[0]*/ Int(1),\r\n])"},
      {agg(ReplyKind::Array, {with_text(ReplyKind::SimpleError, "WRONGTYPE Operation against a key")}),
       "fails: Error: ERROR: Invalid subtype: \nServerError(\"Error: ServerError(Extension { code: \\\"WRONGTYPE\\\", detail: "
       "Some(\\\"Operation against a key\\\") })\")"},
  };
  // shaped takes its reply by value, so the const entry is copied and can still be rendered in the
  // failure message.
  for (const auto& [reply, want] : cases) EXPECT_EQ(shaped(reply), want) << redis::debug_render(reply);
}

TEST(RedisRendering, DebugNotation) {
  EXPECT_EQ(notation(nil()), "Nil");
  EXPECT_EQ(notation(integer(42)), "Int(42)");
  // A whole number keeps ".0" here, unlike the shaped text, where the same 3 reads "3".
  EXPECT_EQ(notation(dbl(3)), "Double(3.0)");
  // Compared as text because -0.0 == 0.0 holds for doubles, so a lost sign would not show in a
  // numeric comparison.
  EXPECT_EQ(notation(dbl(-0.0)), "Double(-0.0)");
  EXPECT_EQ(notation(dbl(0.5)), "Double(0.5)");
  EXPECT_EQ(notation(dbl(HUGE_VAL)), "Double(inf)");
  EXPECT_EQ(notation(blob("\"'\t\n")), R"(String("\"\'\t\n"))");
  EXPECT_EQ(notation(agg(ReplyKind::Array, {})), "List([])");
  EXPECT_EQ(notation(agg(ReplyKind::Array, {integer(1), blob("a")})),
            "List([\r\n    /*[0]*/ Int(1),\r\n    /*[1]*/ String(\"a\"),\r\n])");
  // The index counts pairs, not flat elements: a and [2] together are entry 0. Each level adds
  // four blanks, so the inner Int stands twelve deep.
  EXPECT_EQ(notation(agg(ReplyKind::Map, {blob("a"), agg(ReplyKind::Array, {integer(2)})})),
            "Map([\r\n    /*[0]*/ (\r\n        String(\"a\"),\r\n        List([\r\n            /*[0]*/ Int(2),\r\n        "
            "]),\r\n    ),\r\n])");
  // The first element moves into kind, so the data indexes start again at 0 with "ch", the reply's
  // second element.
  EXPECT_EQ(notation(agg(ReplyKind::Push, {blob("message"), blob("ch"), blob("hi")})),
            "Push(\r\n    kind: \"message\",\r\n    data: [\r\n        /*[0]*/ String(\"ch\"),\r\n        /*[1]*/ "
            "String(\"hi\"),\r\n    ],\r\n)");
  EXPECT_EQ(notation(verbatim("txt", "hi")), "VerbatimString(\r\n    format: \"txt\",\r\n    text: \"hi\",\r\n)");
  // ERR is a known code and gives its class name; WRONGTYPE in the shapes above is not, and gives
  // an Extension with the code. The description is quoted as a text in turn, hence the escaped
  // quotes inside.
  EXPECT_EQ(notation(with_text(ReplyKind::SimpleError, "ERR syntax error")),
            R"x(ServerError("Error: ServerError(Known { kind: ResponseError, detail: Some(\"syntax error\") })"))x");
}

TEST(RedisRendering, NestingLimitOfTheDebugText) {
  // Wraps `inner` in `depth` arrays, so nested(63, []) is 64 arrays in all.
  auto nested = [](int depth, Reply inner) {
    for (int i = 0; i < depth; ++i) inner = agg(ReplyKind::Array, {std::move(inner)});
    return inner;
  };
  const std::string failed = "Failed to serialize RawValue: ExceededRecursionLimit";
  // These four cases fit a cost of two levels for an array and one for an Int, against the limit
  // of 128: 64 arrays take 128 and pass, 63 arrays around an Int take 127 and pass, 64 around an
  // Int take 129 and fail.
  EXPECT_NE(notation(nested(63, agg(ReplyKind::Array, {}))), failed) << "64 nested arrays are written";
  EXPECT_EQ(notation(nested(64, agg(ReplyKind::Array, {}))), failed) << "65 are not";
  EXPECT_NE(notation(nested(63, integer(1))), failed);
  EXPECT_EQ(notation(nested(64, integer(1))), failed);
  // The limit belongs to the debug text alone: the same 65 arrays that it refuses are still
  // shaped.
  EXPECT_EQ(shaped(nested(64, agg(ReplyKind::Array, {}))), R"({"type":"list","value":[]})");
}

// A binary reply printed as mojibake in the console (each bad sequence one U+FFFD, the bytes
// lost): the console's form escapes it, byte for byte.
TEST(RedisRendering, BinaryRepliesPrintEscapedInTheConsole) {
  struct Case {
    std::string bytes, escaped;
  };
  // The explicit length 10 keeps the zero byte in the first entry; a plain literal would end
  // there.
  const std::vector<Case> cases{
      {std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "\\x89PNG\\r\\n\\x1a\\n\\x00\\xff"},
      {"a\\b\xc3", "a\\\\b\\xc3"},  // a backslash is escaped, and a sequence cut at the end
      {"\xf0\x9f\x98"
       "b",
       "\\xf0\\x9f\\x98b"},                                  // a bad sequence's bytes one by one
      {"caf\xc3\xa9 \xe9t\xe9", "caf\xc3\xa9 \\xe9t\\xe9"},  // valid sequences stay as they are
      {"\t\x7f", "\\t\\x7f"},
  };
  // Called directly, the function escapes valid UTF-8 as well: the tab and 7f of the last case are
  // plain ASCII.
  for (const auto& c : cases) EXPECT_EQ(escape_binary_text(c.bytes), c.escaped) << c.escaped;

  // Only a blob that is not valid UTF-8 is escaped; text (backslashes and line breaks too) is
  // printed as it is, and the key detail's lossy form stays.
  EXPECT_EQ(raw_value_from_reply(blob("C:\\dir\nline"), BlobText::Escaped).text, "C:\\dir\nline");
  EXPECT_EQ(raw_value_from_reply(blob("\xffok"), BlobText::Escaped).text, "\\xffok");
  EXPECT_EQ(raw_value_from_reply(blob("\xffok")).text, "\xef\xbf\xbdok");
  // The mode reaches the elements of an aggregate, and one bad byte turns its whole blob to the
  // escaped form: 01 is valid by itself but is spelled out because ff follows it.
  auto list = raw_value_from_reply(agg(ReplyKind::Array, {blob("\x01\xff"), blob("t")}), BlobText::Escaped);
  EXPECT_EQ(list.items[0].text, "\\x01\\xff");
  EXPECT_EQ(list.items[1].text, "t");
}

// Replays the console-reply fuzz corpus through the fuzz entry: every saved input (the seeds and
// each finding of the fuzzer) is shown or refused cleanly, so a saved crash that comes back
// shows here.
TEST(ConsoleReplies, TheFuzzCorpusReplaysCleanly) {
  // Counted so that an empty folder fails the test instead of passing with nothing replayed.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::in_build_tree(KVDB_CONSOLE_FUZZ_CORPUS))) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::console_reply_one_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), 0) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u) << "the corpus folder is empty";
}

}  // namespace
}  // namespace tessalune::kvdb

// The key-value records in their JSON forms: what the pages receive, and what the argument
// readers accept or refuse with which text.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "kvdb/records.hpp"
#include "kvdb/text.hpp"

namespace tessalune::kvdb {
namespace {

// Parses the text, then converts it to T, and folds each outcome into one string so that a single
// comparison covers it: "ok " plus the value written back as JSON, or the reader's error text. The
// written form is the normalised one, so members come out in the type's own order, unknown ones
// are gone and absent optionals show as null. The "no JSON: " prefix keeps a mistyped case apart
// from a refusal by the reader under test.
template <class T>
std::string read(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return "no JSON: " + value.error().display();
  auto r = json::from_value<T>(*value);
  return r ? "ok " + json::to_json(*r) : r.error().display();
}

TEST(KvRecords, WrittenForms) {
  // The length 2 is needed because the second byte is NUL, where a plain C string would end. FF 00
  // is not valid UTF-8, so the key is expected as "bytes" with the text "0xff00".
  KeysPage page{
      {string_key("user:1"), key_from_bytes(std::string("\xff\x00", 2))}, Cursor(NumberCursor{17}), std::nullopt, std::nullopt};
  EXPECT_EQ(
      json::to_json(page),
      R"({"keys":[{"type":"string","value":"user:1"},{"type":"bytes","value":"0xff00"}],"cursor":{"type":"number","value":17},"scanned":null,"total":null})");
  // Empty optionals are written as null, not left out, so a page finds the same members in each
  // reply.
  EXPECT_EQ(json::to_json(KeysPage{}), R"({"keys":[],"cursor":null,"scanned":null,"total":null})");
  EXPECT_EQ(json::to_json(NameSpace{"0", std::nullopt}), R"({"id":"0","title":null})");

  KvEntry entry;
  entry.value = GenericValue(TextValue{"hello \"q\"\n"});
  entry.redis = RedisData{3600, "string", 56};
  // In the raw literal \" and \n are two-character JSON escapes, while the value set above holds a
  // real quote and a real line break.
  EXPECT_EQ(
      json::to_json(entry),
      R"({"value":{"type":"string","value":"hello \"q\"\n"},"cloudflare":null,"redis":{"ttl":3600,"type":"string","memory_usage":56,"escaped":false,"next":null,"length":null},"s3":null})");
  // A bytes value is written as an array of numbers, unlike a bytes key, which is written as hex
  // text.
  EXPECT_EQ(json::to_json(GenericValue(BytesValue{std::vector<std::uint8_t>{104, 105}})),
            R"({"type":"bytes","value":[104,105]})");
  RedisValue stream(RedisStreamValue{std::vector<RedisStream>{{"1-1", {{"k", "v"}}}}});
  EXPECT_EQ(json::to_json(GenericValue(stream)),
            R"({"type":"redis","value":{"type":"stream","value":[{"id":"1-1","fields":[{"key":"k","value":"v"}]}]}})");

  // A variant without a payload is its tag alone, with no "value" member.
  EXPECT_EQ(json::to_json(ConsoleReply(ConsoleDone{})), R"({"type":"done"})");
  EXPECT_EQ(json::to_json(ConsoleReply(ConsoleKeys{std::vector<std::string>{"a", "..."}})),
            R"({"type":"keys","value":["a","..."]})");
  // The field "a" stands twice on purpose: map replies are written as a list of key and value
  // pairs, so a duplicate survives where a JSON object would be ambiguous.
  ConsoleReply response(RedisResponse{RedisReplyValue(ReplyMap{std::vector<RedisEntry>{{"a", "1"}, {"a", "2"}}}), "Map([])"});
  // The x delimiter is needed because the text contains )" after Map([], which would end a plain
  // raw string.
  EXPECT_EQ(
      json::to_json(response),
      R"x({"type":"redisresponse","value":{"response":{"type":"map","value":[{"key":"a","value":"1"},{"key":"a","value":"2"}]},"debug":"Map([])"}})x");
}

TEST(KvRecords, KeysToBytes) {
  // The first two characters of a hex key are skipped without being checked: "zz41" leaves "41",
  // which is the byte "A". A bare "0x" is a valid empty key, digits may be of either case, and a
  // string key gives its text unchanged.
  const std::vector<std::pair<Key, std::string>> ok{
      {hex_key("0x"), ""}, {hex_key("0xABcd"), "\xab\xcd"}, {hex_key("zz41"), "A"}, {string_key("user:1"), "user:1"}};
  for (const auto& [key, bytes] : ok) EXPECT_EQ(hex_to_bytes(key).value(), bytes) << key_text(key);
  // One case for each refusal: three digits after the prefix, a text shorter than the prefix, a
  // character that is not a hex digit, and an empty text.
  for (std::string bad : {"0xabc", "x", "0xg1", ""}) {
    auto r = hex_to_bytes(hex_key(bad));
    // ASSERT leaves the test here, since error() below may be read only when the conversion
    // failed.
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(
        r.error().display(),
        "Error: Data type mismatch, expected 'Hex Bytes' but received 'Invalid Hex String', NOTE: this error should not occur.");
  }
}

TEST(KvRecords, ArgumentReaders) {
  struct Case {
    std::string_view input;
    std::string want;
  };
  // A tagged value is read from an object with its members in either order, or from a [tag, value]
  // array. 18446744073709551615 is the largest u64 and must come back digit for digit, which a
  // detour through double would round. A negative integer is an invalid value, a fraction an
  // invalid type.
  const std::vector<Case> cursors{
      {R"({"value":12,"type":"number","extra":true})", R"(ok {"type":"number","value":12})"},
      {R"(["number",12])", R"(ok {"type":"number","value":12})"},
      {R"({"type":"number","value":18446744073709551615})", R"(ok {"type":"number","value":18446744073709551615})"},
      {R"(["number"])", "invalid length 1, expected adjacently tagged enum Cursor"},
      {R"({"type":"number","value":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"number","value":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"page","value":1})", "unknown variant `page`, expected `number` or `string`"},
  };
  for (const auto& c : cursors) EXPECT_EQ(read<Cursor>(c.input), c.want) << c.input;

  // The object form needs just `value`, but the array form needs exactly four elements, with null
  // for each unused one. A tag may also be written as {"path":null}; a payload other than null
  // there is refused. In the last case both members are wrong and the error told is that of
  // `redis`, so the order in which members are converted shows in the text.
  const std::vector<Case> inputs{
      {R"({"value":{"type":"generic","value":{"type":"string","value":"abc"}}})",
       R"(ok {"value":{"type":"generic","value":{"type":"string","value":"abc"}},"cloudflare":null,"redis":null,"s3":null})"},
      {R"([["path","/tmp/x"],null,null,null])",
       R"(ok {"value":{"type":"path","value":"/tmp/x"},"cloudflare":null,"redis":null,"s3":null})"},
      {R"([["path","/tmp/x"]])", "invalid length 1, expected struct KvInput with 4 elements"},
      {R"([["path","x"],null,null,null,null])", "invalid length 5, expected fewer elements in array"},
      {R"({})", "missing field `value`"},
      {R"({"value":null})", "invalid type: null, expected adjacently tagged enum InputValue"},
      {R"({"value":["path"]})", "invalid length 1, expected adjacently tagged enum InputValue"},
      {R"({"value":["file","x"]})", "unknown variant `file`, expected `generic` or `path`"},
      {R"({"value":{"type":{"path":null},"value":"x"}})",
       R"(ok {"value":{"type":"path","value":"x"},"cloudflare":null,"redis":null,"s3":null})"},
      {R"({"value":{"type":{"path":1},"value":"x"}})", "invalid type: integer `1`, expected unit"},
      {R"({"value":{"type":"generic","value":{"type":"text","value":"x"}}})",
       "unknown variant `text`, expected one of `string`, `bytes`, `redis`"},
      {R"({"value":{"type":"generic","value":{"type":"bytes","value":[0,256]}}})", "invalid value: integer `256`, expected u8"},
      {R"({"value":{"type":"generic","value":{"type":"redis","value":{"type":"vectorset","value":[]}}}})",
       "unknown variant `vectorset`, expected one of `string`, `list`, `set`, `zset`, `hash`, `stream`, `json`"},
      {R"({"value":{"type":"generic","value":{"type":"redis","value":["zset",[{"key":"m","score":1}]]}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"value":{"type":"generic","value":{"type":"redis","value":["hash",[{"key":"m"}]]}}})", "missing field `value`"},
      {R"({"value":["path","x"],"redis":{"type":"set"}})", "missing field `memory_usage`"},
      {R"({"value":["path","x"],"redis":{"ttl":1.5,"type":"set","memory_usage":1}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"value":["path","x"],"redis":{"type":"set","memory_usage":-1}})", "invalid value: integer `-1`, expected usize"},
      {R"({"value":["path","x"],"s3":{}})", "missing field `metadata`"},
      {R"({"value":["path","x"],"cloudflare":{"metadata":[]}})", "invalid type: sequence, expected a map"},
      {R"({"value":5,"redis":5})", "invalid type: integer `5`, expected struct RedisData"},
  };
  for (const auto& c : inputs) EXPECT_EQ(read<KvInput>(c.input), c.want) << c.input;

  // The hex text is kept as it came; reading a key does not decode it.
  EXPECT_EQ(read<Key>(R"({"value":"0xff","type":"bytes"})"), R"(ok {"type":"bytes","value":"0xff"})");
  EXPECT_EQ(read<Key>(R"(["bytes",5])"), "invalid type: integer `5`, expected a string");
}

TEST(KvRecords, WorkersKvPartOfAnInput) {
  // null gives an empty optional while {} gives a present value with both members null, and the
  // two must stay apart. An expiration of 0 is kept as 0, not turned into null. Metadata keys come
  // back sorted at each depth, {"y","x"} as {"x","y"}, while arrays keep their order.
  const std::vector<std::pair<std::string_view, std::string>> cases{
      {"null", "ok null"},
      {"{}", R"(ok {"expiration":null,"metadata":null})"},
      {"[null,null]", R"(ok {"expiration":null,"metadata":null})"},
      {R"({"expiration":0,"other":1})", R"(ok {"expiration":0,"metadata":null})"},
      {R"({"expiration":18446744073709551615})", R"(ok {"expiration":18446744073709551615,"metadata":null})"},
      {R"({"metadata":{"b":[1,{"y":2.5,"x":null}],"a":"t"}})",
       R"(ok {"expiration":null,"metadata":{"a":"t","b":[1,{"x":null,"y":2.5}]}})"},
      {"[5]", "invalid length 1, expected struct CloudflareData with 2 elements"},
      {R"({"expiration":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"expiration":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"metadata":"text"})", "invalid type: string \"text\", expected a map"},
      {"5", "invalid type: integer `5`, expected struct CloudflareData"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(read<std::optional<CloudflareData>>(input), want) << input;
}

TEST(KvText, Base64OnlyWhenNotUtf8) {
  // The flag tells whether the text is base64. One, two and three bytes cover both paddings and
  // none: FF FE gives the 6-bit groups 63, 63, 56, hence "//4=". In the last case a single bad
  // byte sends the whole text through base64, the readable "ok" included.
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"", "", false},
      {"abc", "abc", false},
      {"\xff", "/w==", true},
      {"\xff\xfe", "//4=", true},
      {"\xff\xfe\xfd", "//79", true},
      {"ok\x80", "b2uA", true},
  };
  for (const auto& [in, text, flag] : cases) EXPECT_EQ(base64_encode_text(in), std::make_pair(text, flag)) << in;
}

}  // namespace
}  // namespace tessalune::kvdb

// The JSON forms of the key-value records, declared once each.
#include "kvdb/records.hpp"

#include <fmt/format.h>

#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "json/declare.hpp"

namespace tessalune::kvdb {

using json::field;
using json::newtype_variant;
using json::Presence;

// Gives lower-case hex: the bytes ff 00 become "0xff00". A valid text that happens to start with
// "0x" stays a TextKey, so the alternative, not the prefix, tells the two apart. hex_to_bytes is
// the way back.
Key key_from_bytes(std::string_view bytes) {
  if (core::is_valid_utf8(bytes)) return string_key(std::string(bytes));
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex = "0x";
  hex.reserve(2 + bytes.size() * 2);
  // The bytes are taken as unsigned because a plain char may be signed: ff would then be negative,
  // and b >> 4 would index before the table.
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0xf];
  }
  return hex_key(std::move(hex));
}

// The reference points into `key`, so it must not outlive it. Both lambdas spell out their
// reference return type; without it they would return a string by value, and this function a
// reference to a dead temporary.
const std::string& key_text(const Key& key) {
  return std::visit(core::overloaded{[](const TextKey& k) -> const std::string& { return k.text; },
                                     [](const HexKey& k) -> const std::string& { return k.hex; }},
                    key);
}

// A text key is returned as it is, even if it looks like hex; only a HexKey is decoded.
Result<std::string, KvError> hex_to_bytes(const Key& key) {
  if (const auto* text_key = std::get_if<TextKey>(&key)) return text_key->text;
  const std::string& text = std::get<HexKey>(key).hex;
  // The size includes the two-character prefix, so "0x" alone passes and gives no bytes, while
  // "0xabc" fails for its odd digit. The lower bound also keeps size / 2 - 1 below from wrapping
  // round.
  if (text.size() < 2 || text.size() % 2 != 0) return Unexpected(KvError::hex_mismatch());
  // Takes both letter cases, though key_from_bytes writes lower case only. Two HexKeys "0xFF" and
  // "0xff" thus name the same byte but do not compare equal.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 2 - 1);
  // The even size checked above keeps text[i + 1] in range.
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    // Has to come before the shift: -1 marks a character that is no hex digit, and one such
    // character refuses the whole key.
    if (hi < 0 || lo < 0) return Unexpected(KvError::hex_mismatch());
    // The shift binds tighter than the or: "41" gives 4 << 4 | 1 = 65, the letter A.
    bytes += static_cast<char>(hi << 4 | lo);
  }
  return bytes;
}

namespace {

// Declared without a body, so a bare_kind argument that is not a pointer to member fails to
// compile.
template <class M>
struct member_of;
// Splits a member pointer's type: &TextKey::text is a std::string TextKey::*, so record is TextKey
// and field is std::string.
template <class R, class F>
struct member_of<F R::*> {
  using record = R;
  using field = F;
};

// The kind of a named alternative that holds one member and reads and writes as that member
// alone: its JSON, and the texts of its errors, are the member's.
template <auto Member>
const json::Kind& bare_kind() {
  using R = typename member_of<decltype(Member)>::record;
  using F = typename member_of<decltype(Member)>::field;
  // Each Member has its own static Kind, so the returned reference stays valid for the rest of the
  // program. The unary plus turns the lambdas into plain function pointers, which is possible only
  // because they capture nothing; the member's kind therefore reaches them through `detail`, the
  // last initializer.
  static const json::Kind k{+[](json::Source& src, const json::Kind& self, void* out, const json::Token& head) {
                              const auto& inner = *static_cast<const json::Kind*>(self.detail);
                              // The inner kind is passed as its own `self`, not the wrapper's,
                              // because a reader finds its detail there. The token already read,
                              // `head`, goes on unchanged, so the member is read from the same
                              // place in the source.
                              return inner.read(src, inner, &(static_cast<R*>(out)->*Member), head);
                            },
                            +[](json::Writer& w, const json::Kind& self, const void* in) {
                              const auto& inner = *static_cast<const json::Kind*>(self.detail);
                              inner.write(w, inner, &(static_cast<const R*>(in)->*Member));
                            },
                            json::kind_of<F>().expecting, &json::kind_of<F>()};
  return k;
}

// The index here is the kind's number, so the order must be that of RedisValue's alternatives and
// of the tags in its Declared kind below. Too many names would not compile, but a missing one
// would leave an empty name at the end.
constexpr std::string_view kind_names[redis_value_kind_count] = {"string", "list", "set", "zset", "hash", "stream", "json"};
}  // namespace

// An exact, case-sensitive match: "zset" gives 3, "ZSET" gives the error.
Result<std::size_t, std::string> redis_value_kind_from_str(std::string_view name) {
  for (std::size_t i = 0; i < redis_value_kind_count; ++i)
    if (kind_names[i] == name) return i;
  // The names are spelled out a second time here, so a new kind has to be added to this text as
  // well as to kind_names.
  return Unexpected(
      fmt::format("unknown variant `{}`, expected one of `string`, `list`, `set`, `zset`, `hash`, `stream`, `json`", name));
}

// The pointer in these overloads only selects the type and is never read. The structs wrapped here
// exist to keep variant alternatives apart: two bare strings in Key could not be told apart by
// std::get_if. In JSON the wrapper vanishes, so TextKey{"a"} is just "a".
const json::Kind& json_kind(const TextKey*) { return bare_kind<&TextKey::text>(); }
const json::Kind& json_kind(const HexKey*) { return bare_kind<&HexKey::hex>(); }
const json::Kind& json_kind(const NumberCursor*) { return bare_kind<&NumberCursor::position>(); }
const json::Kind& json_kind(const TokenCursor*) { return bare_kind<&TokenCursor::token>(); }
const json::Kind& json_kind(const RedisStringValue*) { return bare_kind<&RedisStringValue::text>(); }
const json::Kind& json_kind(const RedisListValue*) { return bare_kind<&RedisListValue::items>(); }
const json::Kind& json_kind(const RedisSetValue*) { return bare_kind<&RedisSetValue::items>(); }
const json::Kind& json_kind(const RedisZsetValue*) { return bare_kind<&RedisZsetValue::items>(); }
const json::Kind& json_kind(const RedisHashValue*) { return bare_kind<&RedisHashValue::items>(); }
const json::Kind& json_kind(const RedisStreamValue*) { return bare_kind<&RedisStreamValue::items>(); }
const json::Kind& json_kind(const RedisJsonValue*) { return bare_kind<&RedisJsonValue::text>(); }
const json::Kind& json_kind(const TextValue*) { return bare_kind<&TextValue::text>(); }
const json::Kind& json_kind(const BytesValue*) { return bare_kind<&BytesValue::bytes>(); }
// Only the path travels; the file's content is not read here.
const json::Kind& json_kind(const FileValue*) { return bare_kind<&FileValue::path>(); }
const json::Kind& json_kind(const ReplyText*) { return bare_kind<&ReplyText::text>(); }
const json::Kind& json_kind(const ReplyList*) { return bare_kind<&ReplyList::items>(); }
// The entries are an array of {"key","value"} objects rather than one JSON object, so their order
// and repeated keys survive.
const json::Kind& json_kind(const ReplyMap*) { return bare_kind<&ReplyMap::items>(); }
const json::Kind& json_kind(const ConsoleKeys*) { return bare_kind<&ConsoleKeys::keys>(); }

const json::Kind& json_kind(const NameSpace*) {
  using R = NameSpace;
  // Built on the first call and kept, like the other records' kinds below. The field order is the
  // member order of the JSON and the quoted names are what the pages read, so a change to either
  // changes the format. Presence::optional goes with a std::optional member.
  static const json::RecordKind k("NameSpace",
                                  {field<&R::id>("id", Presence::required, "what every operation takes as its namespace"),
                                   field<&R::title>("title", Presence::optional, "display name")});
  return k.kind();
}

const json::Kind& json_kind(const KeysPage*) {
  using R = KeysPage;
  static const json::RecordKind k("KeysPage", {field<&R::keys>("keys", Presence::required, "the keys of the page"),
                                               field<&R::cursor>("cursor", Presence::optional, "none: the listing is complete"),
                                               field<&R::scanned>("scanned", Presence::optional, "keys this page looked through"),
                                               field<&R::total>("total", Presence::optional, "keys the namespace holds")});
  return k.kind();
}

const json::Kind& json_kind(const RedisEntry*) {
  using R = RedisEntry;
  // Shared by hash values, stream entries and the console's map replies; renaming a member here
  // changes the JSON of them all.
  static const json::RecordKind k("RedisEntry", {field<&R::key>("key", Presence::required, "field name"),
                                                 field<&R::value>("value", Presence::required, "field value")});
  return k.kind();
}

const json::Kind& json_kind(const RedisZsetEntry*) {
  using R = RedisZsetEntry;
  // The member travels as "key", as in RedisEntry, and the score as a text:
  // {"key":"a","score":"1.5"}.
  static const json::RecordKind k("RedisZsetEntry",
                                  {field<&R::key>("key", Presence::required, "member"),
                                   field<&R::score>("score", Presence::required, "score as the server wrote it")});
  return k.kind();
}

const json::Kind& json_kind(const RedisStream*) {
  using R = RedisStream;
  // The pairs are an array, so a field name that occurs twice in one entry is kept twice:
  // {"id":"1-0","fields":[{"key":"f","value":"v"}]}.
  static const json::RecordKind k("RedisStream", {field<&R::id>("id", Presence::required, "entry id"),
                                                  field<&R::fields>("fields", Presence::required, "field/value pairs")});
  return k.kind();
}

const json::Kind& json_kind(const RedisData*) {
  using R = RedisData;
  // memory_usage names its kind outright, where the other members take the one that belongs to
  // their type. `escaped` is the defaulted member, with false as its initializer in the struct.
  static const json::RecordKind k("RedisData",
                                  {field<&R::ttl>("ttl", Presence::optional, "remaining seconds; none: no expiry"),
                                   field<&R::type>("type", Presence::required, "the TYPE reply"),
                                   field<&R::memory_usage>("memory_usage", Presence::required, "bytes", &json::usize_kind()),
                                   field<&R::escaped>("escaped", Presence::defaulted, "the value's texts are escaped"),
                                   field<&R::next>("next", Presence::optional, "where the value's next part starts"),
                                   field<&R::length>("length", Presence::optional, "elements the key holds")});
  return k.kind();
}

const json::Kind& json_kind(const S3Data*) {
  using R = S3Data;
  // Both maps are required but may be empty. A value in `raw` can be null, since it is an optional
  // text; one in `metadata` can't.
  static const json::RecordKind k("S3Data", {field<&R::content_length>("content_length", Presence::optional, "size in bytes"),
                                             field<&R::content_type>("content_type", Presence::optional, "media type"),
                                             field<&R::metadata>("metadata", Presence::required, "user metadata"),
                                             field<&R::raw>("raw", Presence::required, "attributes by name")});
  return k.kind();
}

const json::Kind& json_kind(const CloudflareData*) {
  using R = CloudflareData;
  // The metadata values are free JSON of any depth. Absent metadata and an empty object are
  // different states, null and {}.
  static const json::RecordKind k("CloudflareData",
                                  {field<&R::expiration>("expiration", Presence::optional, "expiry, seconds since the epoch"),
                                   field<&R::metadata>("metadata", Presence::optional, "metadata object")});
  return k.kind();
}

const json::Kind& json_kind(const KvEntry*) {
  using R = KvEntry;
  // The value is optional here, but required in KvInput below.
  static const json::RecordKind k("KvEntry", {field<&R::value>("value", Presence::optional, "the value"),
                                              field<&R::cloudflare>("cloudflare", Presence::optional, "Workers KV details"),
                                              field<&R::redis>("redis", Presence::optional, "Redis details"),
                                              field<&R::s3>("s3", Presence::optional, "S3 details")});
  return k.kind();
}

const json::Kind& json_kind(const KvInput*) {
  using R = KvInput;
  // The value carries two tags or more, one for where it comes from and one for its form. The text
  // a is {"type":"generic","value":{"type":"string","value":"a"}}.
  static const json::RecordKind k("KvInput", {field<&R::value>("value", Presence::required, "the new value"),
                                              field<&R::cloudflare>("cloudflare", Presence::optional, "Workers KV details"),
                                              field<&R::redis>("redis", Presence::optional, "Redis details"),
                                              field<&R::s3>("s3", Presence::optional, "S3 details")});
  return k.kind();
}

const json::Kind& json_kind(const RedisResponse*) {
  using R = RedisResponse;
  // `response` is itself a tagged value and `debug` a plain text: a nil reply gives
  // {"response":{"type":"string","value":"(NIL)"},"debug":"Nil"}.
  static const json::RecordKind k("RedisResponse", {field<&R::response>("response", Presence::required, "the shaped reply"),
                                                    field<&R::debug>("debug", Presence::required, "the reply's structure")});
  return k.kind();
}

const json::Kind& json_kind(const ConsoleGet*) {
  using R = ConsoleGet;
  // The key keeps its tagged form here, so a key of bytes can be named; ConsoleKeys holds plain
  // texts.
  static const json::RecordKind k("ConsoleGet", {field<&R::key>("key", Presence::required, "the key read"),
                                                 field<&R::output>("output", Presence::required, "its entry")});
  return k.kind();
}

const json::Kind& json_kind(const ConsoleDrops*) {
  using R = ConsoleDrops;
  // Stands by itself, not among the alternatives of ConsoleReply. `removes` and `overwrites` are
  // required, so a line that touches no existing key has two empty arrays; `keys` has a meaning
  // only together with `flushes`.
  static const json::RecordKind k("ConsoleDrops",
                                  {field<&R::command>("command", Presence::required, "the command word"),
                                   field<&R::removes>("removes", Presence::required, "existing keys it deletes"),
                                   field<&R::overwrites>("overwrites", Presence::required, "existing keys it writes over"),
                                   field<&R::flushes>("flushes", Presence::optional, "database or server"),
                                   field<&R::keys>("keys", Presence::optional, "keys that holds"),
                                   field<&R::dangerous>("dangerous", Presence::defaulted, "the server counts it dangerous")});
  return k.kind();
}

const json::Kind& json_kind(const ConsoleDone*) {
  static const json::RecordKind k("ConsoleDone", {});
  return k.kind();
}

}  // namespace tessalune::kvdb

namespace tessalune::json {

const Kind& Declared<kvdb::Key>::kind() {
  // The variants are listed in the order of the alternatives in Key: nothing else ties "bytes" to
  // HexKey, so swapping them would swap the tags without a compile error. The same holds for the
  // tagged kinds below.
  static const EnumKind k(
      tagged_enum<kvdb::Key>("Key", "type", "value", {newtype_variant("string", "String"), newtype_variant("bytes", "Bytes")}));
  return k.kind();
}

const Kind& Declared<kvdb::Cursor>::kind() {
  // The tag tells a position from a token even where both look like digits: 17 is
  // {"type":"number","value":17}, the token "17" is {"type":"string","value":"17"}.
  static const EnumKind k(tagged_enum<kvdb::Cursor>("Cursor", "type", "value",
                                                    {newtype_variant("number", "Number"), newtype_variant("string", "String")}));
  return k.kind();
}

const Kind& Declared<kvdb::RedisValue>::kind() {
  // A new alternative needs its tag here, at the same position as in kind_names.
  static const EnumKind k(tagged_enum<kvdb::RedisValue>(
      "RedisValue", "type", "value",
      {newtype_variant("string", "String"), newtype_variant("list", "List"), newtype_variant("set", "Set"),
       newtype_variant("zset", "Zset"), newtype_variant("hash", "Hash"), newtype_variant("stream", "Stream"),
       newtype_variant("json", "Json")}));
  return k.kind();
}

const Kind& Declared<kvdb::GenericValue>::kind() {
  // A typed Redis value nests its own tag: the list [a] is
  // {"type":"redis","value":{"type":"list","value":["a"]}}.
  static const EnumKind k(tagged_enum<kvdb::GenericValue>(
      "GenericValue", "type", "value",
      {newtype_variant("string", "String"), newtype_variant("bytes", "Bytes"), newtype_variant("redis", "Redis")}));
  return k.kind();
}

const Kind& Declared<kvdb::InputValue>::kind() {
  static const EnumKind k(tagged_enum<kvdb::InputValue>(
      "InputValue", "type", "value", {newtype_variant("generic", "Generic"), newtype_variant("path", "Path")}));
  return k.kind();
}

const Kind& Declared<kvdb::RedisReplyValue>::kind() {
  static const EnumKind k(tagged_enum<kvdb::RedisReplyValue>(
      "RedisReplyValue", "type", "value",
      {newtype_variant("string", "String"), newtype_variant("list", "List"), newtype_variant("map", "Map")}));
  return k.kind();
}

const Kind& Declared<kvdb::ConsoleReply>::kind() {
  // "done" is a unit variant because ConsoleDone has nothing to carry; the other three hold a
  // record or a list as their content.
  static const EnumKind k(
      tagged_enum<kvdb::ConsoleReply>("ConsoleReply", "type", "value",
                                      {newtype_variant("keys", "Keys"), newtype_variant("get", "Get"),
                                       newtype_variant("redisresponse", "RedisResponse"), json::unit_variant("done", "Done")}));
  return k.kind();
}

}  // namespace tessalune::json

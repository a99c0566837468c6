#pragma once
// The records that travel between the key-value stores and the pages, with their JSON forms
// (compact, every member present in declaration order, null for an absent value; tagged
// records as {"type": tag, "value": content}; byte strings as arrays of 0..255).
//
// | record          | JSON                                                            |
// |-----------------|-----------------------------------------------------------------|
// | NameSpace       | {"id":text,"title":text or null}                                |
// | Key             | {"type":"string"|"bytes","value":text}; bytes as "0x" + hex     |
// | Cursor          | {"type":"number","value":u64} or {"type":"string","value":text} |
// | KeysPage        | {"keys":[Key...],"cursor":Cursor or null,"scanned":u64 or null, |
// |                 |  "total":u64 or null}: keys looked through, keys the namespace  |
// |                 |  holds, where the store says                                    |
// | GenericValue    | string: text, bytes: [u8...], redis: RedisValue                 |
// | InputValue      | generic: GenericValue, path: text (a local file)                |
// | RedisValue      | string, list, set, zset, hash, stream, json                     |
// | KvEntry         | {"value","cloudflare","redis","s3"}                             |
// | KvInput         | the same members; "value" an InputValue, required               |
// | ConsoleReply    | keys: [text...], get: {"key","output"}, redisresponse, done     |
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "kvdb/error.hpp"

namespace tessalune::kvdb {

struct NameSpace {
  std::string id;
  std::optional<std::string> title;
  friend bool operator==(const NameSpace&, const NameSpace&) = default;
};

// A key that is valid UTF-8, as text.
struct TextKey {
  std::string text;
  friend bool operator==(const TextKey&, const TextKey&) = default;
};
// Any other key, as "0x" and two hex digits per byte.
struct HexKey {
  std::string hex;
  friend bool operator==(const HexKey&, const HexKey&) = default;
};
using Key = std::variant<TextKey, HexKey>;
[[nodiscard]] inline Key string_key(std::string text) { return TextKey{std::move(text)}; }
[[nodiscard]] inline Key hex_key(std::string text) { return HexKey{std::move(text)}; }
// The text of either kind (the hex form for a bytes key).
[[nodiscard]] const std::string& key_text(const Key& key);
// The text of a text key; none for a bytes key (stores whose keys are texts refuse those).
[[nodiscard]] inline std::string* text_key(Key& key) {
  auto* text = std::get_if<TextKey>(&key);
  return text ? &text->text : nullptr;
}
// The key a store lists for raw key bytes: text when valid UTF-8, else the hex form.
[[nodiscard]] Key key_from_bytes(std::string_view bytes);
// The raw bytes a key names. A bytes key skips its first two characters unread; an odd or
// short remainder, or a non-hex digit, is DataTypeMismatch ("Hex Bytes", "Invalid Hex String").
[[nodiscard]] Result<std::string, KvError> hex_to_bytes(const Key& key);

// Where a listing goes on: a numeric position (Redis SCAN) or a continuation token (S3, Workers KV).
struct NumberCursor {
  std::uint64_t position = 0;
  friend bool operator==(const NumberCursor&, const NumberCursor&) = default;
};
struct TokenCursor {
  std::string token;
  friend bool operator==(const TokenCursor&, const TokenCursor&) = default;
};
using Cursor = std::variant<NumberCursor, TokenCursor>;

struct KeysPage {
  std::vector<Key> keys;
  std::optional<Cursor> cursor;  // none: the listing is complete
  // Where a page is what a search found among more keys (Redis SCAN with MATCH): how many keys
  // this page looked through, and how many the namespace holds; none where the store can't say.
  std::optional<std::uint64_t> scanned;
  std::optional<std::uint64_t> total;
  friend bool operator==(const KeysPage&, const KeysPage&) = default;
};

struct RedisEntry {
  std::string key;
  std::string value;
  friend bool operator==(const RedisEntry&, const RedisEntry&) = default;
};
struct RedisZsetEntry {
  std::string key;
  std::string score;  // as the server wrote it, never re-formatted
  friend bool operator==(const RedisZsetEntry&, const RedisZsetEntry&) = default;
};
struct RedisStream {
  std::string id;
  std::vector<RedisEntry> fields;
  friend bool operator==(const RedisStream&, const RedisStream&) = default;
};
// A Redis key's value, one type per kind the browser shows.
struct RedisStringValue {
  std::string text;
  friend bool operator==(const RedisStringValue&, const RedisStringValue&) = default;
};
struct RedisListValue {
  std::vector<std::string> items;  // in list order
  friend bool operator==(const RedisListValue&, const RedisListValue&) = default;
};
struct RedisSetValue {
  std::vector<std::string> items;  // each member once
  friend bool operator==(const RedisSetValue&, const RedisSetValue&) = default;
};
struct RedisZsetValue {
  std::vector<RedisZsetEntry> items;  // in score order
  friend bool operator==(const RedisZsetValue&, const RedisZsetValue&) = default;
};
struct RedisHashValue {
  std::vector<RedisEntry> items;  // each field once
  friend bool operator==(const RedisHashValue&, const RedisHashValue&) = default;
};
struct RedisStreamValue {
  std::vector<RedisStream> items;  // in id order
  friend bool operator==(const RedisStreamValue&, const RedisStreamValue&) = default;
};
struct RedisJsonValue {
  std::string text;  // as JSON.GET wrote it
  friend bool operator==(const RedisJsonValue&, const RedisJsonValue&) = default;
};
// The kinds in the order of their JSON names: string, list, set, zset, hash, stream, json.
using RedisValue = std::variant<RedisStringValue, RedisListValue, RedisSetValue, RedisZsetValue, RedisHashValue, RedisStreamValue,
                                RedisJsonValue>;
inline constexpr std::size_t redis_value_kind_count = std::variant_size_v<RedisValue>;
// The kind's number, or the unknown-variant text naming the seven kinds.
[[nodiscard]] Result<std::size_t, std::string> redis_value_kind_from_str(std::string_view name);

// A value as text, as bytes (not valid UTF-8), or as a typed Redis value.
struct TextValue {
  std::string text;
  friend bool operator==(const TextValue&, const TextValue&) = default;
};
struct BytesValue {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const BytesValue&, const BytesValue&) = default;
};
using GenericValue = std::variant<TextValue, BytesValue, RedisValue>;
// A new value: the value itself, or a local file whose content is the value.
struct FileValue {
  std::string path;
  friend bool operator==(const FileValue&, const FileValue&) = default;
};
using InputValue = std::variant<GenericValue, FileValue>;

struct RedisData {
  std::optional<std::int64_t> ttl;  // none: the key does not expire
  std::string type;
  std::uint64_t memory_usage = 0;
  // Some text of the value is not UTF-8 (a binary string, a HyperLogLog, a member of bytes):
  // then every text of the value is in the console's escaped form (escape_binary_text), which
  // names each byte exactly and reads back to the same bytes.
  bool escaped = false;
  // A collection answered in part (a list, set, sorted set, hash or stream read a step at a
  // time): where its next part starts, none once the value is whole; and how many elements the
  // key holds.
  std::optional<std::string> next = std::nullopt;
  std::optional<std::uint64_t> length = std::nullopt;
  friend bool operator==(const RedisData&, const RedisData&) = default;
};
struct S3Data {
  std::optional<std::int64_t> content_length;
  std::optional<std::string> content_type;
  std::map<std::string, std::string> metadata;
  std::map<std::string, std::optional<std::string>> raw;
  friend bool operator==(const S3Data&, const S3Data&) = default;
};
struct CloudflareData {
  std::optional<std::uint64_t> expiration;
  std::optional<std::map<std::string, json::Value>> metadata;  // an object, members in byte order
};

struct KvEntry {
  std::optional<GenericValue> value;
  std::optional<CloudflareData> cloudflare;
  std::optional<RedisData> redis;
  std::optional<S3Data> s3;
};
struct KvInput {
  InputValue value;
  std::optional<CloudflareData> cloudflare;
  std::optional<RedisData> redis;
  std::optional<S3Data> s3;
};

// The Redis console's reply, shaped for display: one text, texts, or key and value texts.
struct ReplyText {
  std::string text;
  friend bool operator==(const ReplyText&, const ReplyText&) = default;
};
struct ReplyList {
  std::vector<std::string> items;
  friend bool operator==(const ReplyList&, const ReplyList&) = default;
};
struct ReplyMap {
  std::vector<RedisEntry> items;  // in the reply's order, a key that repeats kept each time
  friend bool operator==(const ReplyMap&, const ReplyMap&) = default;
};
using RedisReplyValue = std::variant<ReplyText, ReplyList, ReplyMap>;
struct RedisResponse {
  RedisReplyValue response;
  std::string debug;
};
// What a console line would drop, found before it runs so the user can be asked: the keys that
// exist and that it deletes or writes over, or, for a line that empties a database or the whole
// server, how many keys are there. Only what the server's own command table says counts.
struct ConsoleDrops {
  std::string command;                 // the line's command word, upper-cased
  std::vector<Key> removes;            // existing keys the line deletes
  std::vector<Key> overwrites;         // existing keys whose values the line writes over
  std::optional<std::string> flushes;  // "database" or "server": the line deletes every key there
  std::optional<std::uint64_t> keys;   // how many keys that is
  bool dangerous = false;              // a keyless write that the server counts as dangerous
};
// The keys a console search found.
struct ConsoleKeys {
  std::vector<std::string> keys;
};
struct ConsoleGet {
  Key key;
  KvEntry output;
};
struct ConsoleDone {};
// The answer to one console line: keys, get, redisresponse or done.
using ConsoleReply = std::variant<ConsoleKeys, ConsoleGet, RedisResponse, ConsoleDone>;

const json::Kind& json_kind(const NameSpace*);
const json::Kind& json_kind(const TextKey*);
const json::Kind& json_kind(const HexKey*);
const json::Kind& json_kind(const NumberCursor*);
const json::Kind& json_kind(const TokenCursor*);
const json::Kind& json_kind(const RedisStringValue*);
const json::Kind& json_kind(const RedisListValue*);
const json::Kind& json_kind(const RedisSetValue*);
const json::Kind& json_kind(const RedisZsetValue*);
const json::Kind& json_kind(const RedisHashValue*);
const json::Kind& json_kind(const RedisStreamValue*);
const json::Kind& json_kind(const RedisJsonValue*);
const json::Kind& json_kind(const TextValue*);
const json::Kind& json_kind(const BytesValue*);
const json::Kind& json_kind(const FileValue*);
const json::Kind& json_kind(const ReplyText*);
const json::Kind& json_kind(const ReplyList*);
const json::Kind& json_kind(const ReplyMap*);
const json::Kind& json_kind(const ConsoleKeys*);
const json::Kind& json_kind(const KeysPage*);
const json::Kind& json_kind(const RedisEntry*);
const json::Kind& json_kind(const RedisZsetEntry*);
const json::Kind& json_kind(const RedisStream*);
const json::Kind& json_kind(const RedisData*);
const json::Kind& json_kind(const S3Data*);
const json::Kind& json_kind(const CloudflareData*);
const json::Kind& json_kind(const KvEntry*);
const json::Kind& json_kind(const KvInput*);
const json::Kind& json_kind(const RedisResponse*);
const json::Kind& json_kind(const ConsoleGet*);
const json::Kind& json_kind(const ConsoleDone*);
const json::Kind& json_kind(const ConsoleDrops*);

}  // namespace tessalune::kvdb

namespace tessalune::json {
template <>
struct Declared<kvdb::Key> {
  static const Kind& kind();
};
template <>
struct Declared<kvdb::Cursor> {
  static const Kind& kind();
};
template <>
struct Declared<kvdb::RedisValue> {
  static const Kind& kind();
};
template <>
struct Declared<kvdb::GenericValue> {
  static const Kind& kind();
};
template <>
struct Declared<kvdb::InputValue> {
  static const Kind& kind();
};
template <>
struct Declared<kvdb::RedisReplyValue> {
  static const Kind& kind();
};
template <>
struct Declared<kvdb::ConsoleReply> {
  static const Kind& kind();
};
}  // namespace tessalune::json

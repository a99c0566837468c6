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

// 0: a key that is valid UTF-8, as text; 1: any other key, as "0x" and two hex digits per byte.
using Key = std::variant<std::string, std::string>;
[[nodiscard]] inline Key string_key(std::string text) { return Key(std::in_place_index<0>, std::move(text)); }
[[nodiscard]] inline Key hex_key(std::string text) { return Key(std::in_place_index<1>, std::move(text)); }
// The text of either kind (the hex form for a bytes key).
[[nodiscard]] inline const std::string& key_text(const Key& key) {
  return key.index() == 0 ? std::get<0>(key) : std::get<1>(key);
}
// The key a store lists for raw key bytes: text when valid UTF-8, else the hex form.
[[nodiscard]] Key key_from_bytes(std::string_view bytes);
// The raw bytes a key names. A bytes key skips its first two characters unread; an odd or
// short remainder, or a non-hex digit, is DataTypeMismatch ("Hex Bytes", "Invalid Hex String").
[[nodiscard]] Result<std::string, KvError> hex_to_bytes(const Key& key);

// 0: a numeric position (Redis); 1: a continuation token (S3, Workers KV).
using Cursor = std::variant<std::uint64_t, std::string>;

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
// Kinds in order: string, list, set, zset, hash, stream, json.
using RedisValue = std::variant<std::string, std::vector<std::string>, std::vector<std::string>, std::vector<RedisZsetEntry>,
                                std::vector<RedisEntry>, std::vector<RedisStream>, std::string>;
inline constexpr std::size_t redis_value_kind_count = 7;
// The kind's number, or the unknown-variant text naming the seven kinds.
[[nodiscard]] Result<std::size_t, std::string> redis_value_kind_from_str(std::string_view name);

// 0: text, 1: bytes, 2: a typed Redis value.
using GenericValue = std::variant<std::string, std::vector<std::uint8_t>, RedisValue>;
// 0: the value itself, 1: the path of a local file whose content is the value.
using InputValue = std::variant<GenericValue, std::string>;

struct RedisData {
  std::optional<std::int64_t> ttl;  // none: the key does not expire
  std::string type;
  std::uint64_t memory_usage = 0;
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

// The Redis console's reply, shaped for display. 0: one text; 1: texts; 2: key and value texts.
using RedisReplyValue = std::variant<std::string, std::vector<std::string>, std::vector<RedisEntry>>;
struct RedisResponse {
  RedisReplyValue response;
  std::string debug;
};
struct ConsoleGet {
  Key key;
  KvEntry output;
};
struct ConsoleDone {};
// The answer to one console line. 0: keys, 1: get, 2: redisresponse, 3: done.
using ConsoleReply = std::variant<std::vector<std::string>, ConsoleGet, RedisResponse, ConsoleDone>;

const json::Kind& json_kind(const NameSpace*);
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

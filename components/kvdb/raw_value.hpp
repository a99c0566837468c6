#pragma once
// The Redis console's own form of a server reply, and the two forms the page receives for it:
// the shaped value (one text, a list of texts, or key and value texts) and the debug text that
// spells out the reply's whole structure.
//
// Debug text: CR LF line breaks, four-blank indentation, an index comment before each sequence
// element, texts quoted with escapes, at most `notation_depth_limit` levels held at once (a
// deeper reply gives the fixed text "Failed to serialize RawValue: ExceededRecursionLimit").
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "kvdb/error.hpp"
#include "kvdb/records.hpp"
#include "redis/reply.hpp"

namespace tessalune::kvdb {

inline constexpr std::size_t notation_depth_limit = 128;  // levels the debug writer holds; deeper fails as a whole

enum class RawKind : std::uint8_t {
  Ok,
  Nil,
  Int,
  String,
  Double,
  Boolean,
  List,
  Set,
  Map,
  Attribute,
  VerbatimString,
  BigNumber,
  Push,
  ServerError
};

struct RawValue {
  RawKind kind = RawKind::Nil;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;                                  // String, BigNumber, ServerError; Verbatim: the text; Push: the kind
  std::string format;                                // VerbatimString
  std::vector<RawValue> items;                       // List, Set, Push data; Attribute: the data (one)
  std::vector<std::pair<RawValue, RawValue>> pairs;  // Map entries, Attribute attributes
};

// The class name of a server error code ("ERR" is "ResponseError"), or none for other codes.
[[nodiscard]] std::optional<std::string_view> redis_error_class(std::string_view code);
// A server error line as the client describes it: "Class: rest", or "Class" alone.
[[nodiscard]] std::string describe_error_line(std::string_view line);

// How a blob string that is not valid UTF-8 becomes text: `Lossy` puts U+FFFD in place of each
// bad sequence (the key detail's values); `Escaped` keeps every byte readable, as the console
// prints it: each byte of a bad sequence as \xNN, a backslash as \\, a line feed, carriage
// return and tab as \n, \r and \t, and any other control byte as \xNN. A blob that is valid
// UTF-8 is its text unchanged either way.
enum class BlobText : std::uint8_t { Lossy, Escaped };

[[nodiscard]] RawValue raw_value_from_reply(redis::Reply reply, BlobText blobs = BlobText::Lossy);
// `bytes` in the Escaped form above (whether or not they are valid UTF-8).
[[nodiscard]] std::string escape_binary_text(std::string_view bytes);
[[nodiscard]] std::string raw_value_notation(const RawValue& value);
// The text of a number: shortest digits that read back, never an exponent.
[[nodiscard]] std::string double_text(double d);
[[nodiscard]] Result<std::string, KvError> raw_value_text(const RawValue& value);
[[nodiscard]] Result<void, KvError> flatten_raw_value(const RawValue& value, std::vector<std::string>& out);
[[nodiscard]] Result<RedisReplyValue, KvError> redis_render_reply(RawValue value);

}  // namespace tessalune::kvdb

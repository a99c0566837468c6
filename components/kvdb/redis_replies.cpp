// The Redis store's reply readers and the errors its operations share (redis_parts.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/utf8.hpp"
#include "kvdb/raw_value.hpp"
#include "kvdb/redis_parts.hpp"

namespace tessalune::kvdb::redis_detail {

KvError client_error(const redis::RedisError& e) { return KvError::redis(e.display()); }
KvError incompatible(std::string_view what) { return KvError::redis(fmt::format("Incompatible type - {}", what)); }
KvError stopped() { return KvError::redis(redis::RedisError(redis::RedisErrorKind::Stopped).display()); }

// "Pipeline failure: [(Index 1, error: ResponseError: ...)]" for the error replies among `replies`.
std::optional<KvError> pipeline_failure(const std::vector<Reply>& replies) {
  std::vector<std::string> pieces;
  // The index is the reply's place in `replies`, counted from 0: while SELECT's reply is still in
  // front, the first command after it is Index 1.
  for (std::size_t i = 0; i < replies.size(); ++i)
    if (replies[i].is_error()) pieces.push_back(fmt::format("(Index {}, error: {})", i, describe_error_line(replies[i].text)));
  if (pieces.empty()) return std::nullopt;
  return KvError::redis(
      fmt::format("{}: [{}]", pieces.size() > 1 ? "Pipeline failures" : "Pipeline failure", fmt::join(pieces, ", ")));
}

// Works on its own copy byte by byte; the bytes of a multi-byte UTF-8 character lie outside 'a' to
// 'z', so they pass through unchanged.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A reply element as text: a blob must be valid UTF-8; a status is its text; numbers in decimal.
Result<std::string, KvError> reply_text(const Reply& r) {
  switch (r.kind) {
    case ReplyKind::BlobString:
    case ReplyKind::SimpleString:
    case ReplyKind::Verbatim:
    case ReplyKind::BigNumber:
      if (!core::is_valid_utf8(r.text)) return Unexpected(incompatible("the reply is not valid UTF-8"));
      return r.text;
    case ReplyKind::Integer: return std::to_string(r.integer);
    case ReplyKind::Double: return double_text(r.number);
    // Null and the aggregates end here as errors, so a caller for whom Null means a missing key
    // must test for it first.
    default: return Unexpected(incompatible(fmt::format("expected a text, got {}", redis::debug_render(r))));
  }
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  std::uint64_t v = 0;
  // UINT64_MAX has 20 digits, so a longer text is refused even if it is only padded with zeros;
  // "007" gives 7, while "", "-1" and " 5" give none.
  if (s.empty() || s.size() > 20 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Twenty digits can still be too large: 18446744073709551616 is out of range and gives none
  // instead of wrapping to 0.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A Map is left out because its elements lie flat, key then value, so callers must handle it
// separately.
bool is_aggregate(const Reply& r) { return r.kind == ReplyKind::Array || r.kind == ReplyKind::Set; }

}  // namespace tessalune::kvdb::redis_detail

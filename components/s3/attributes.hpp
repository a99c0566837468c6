#pragma once
// The attributes of a GetObject reply, read from its header fields: the 36 keys of the detail
// view's raw map, the user metadata (x-amz-meta-*), content length and type.
//
// Forms: text as received; boolean "true"/"false"; integers in decimal; timestamps (an HTTP
// date or ISO 8601) in RFC 3339 UTC with microseconds when there are any, or, for a year outside
// 1..9999, as seconds since 1970 with the nanoseconds; enumerations as received. A field that is
// missing, or a boolean, integer or timestamp that does not parse, is null.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/headers.hpp"

namespace tessalune::s3 {

struct ObjectAttributes {
  std::optional<std::int64_t> content_length;
  std::optional<std::string> content_type;
  std::map<std::string, std::string> metadata;            // x-amz-meta-{name}: value
  std::map<std::string, std::optional<std::string>> raw;  // all 36 keys, always
};

[[nodiscard]] ObjectAttributes object_attributes(const http::Headers& headers);

// A timestamp (HTTP date "Tue, 05 Mar 2024 07:08:09 GMT" or ISO 8601
// "2024-03-05T07:08:09.12Z") in the raw map's form; none when it does not parse.
[[nodiscard]] std::optional<std::string> timestamp_text(std::string_view value);
// Seconds since 1970 and nanoseconds in the raw map's timestamp form.
[[nodiscard]] std::string format_timestamp(std::int64_t seconds, std::uint32_t nanos);

}  // namespace tessalune::s3

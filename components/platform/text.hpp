#pragma once
// Quoting of texts that the shell pastes into scripts and answers.
#include <string>
#include <string_view>

namespace tessalune::platform {

// `text` as a single-quoted JavaScript string literal that no quote, backslash, line break or
// "</script>" inside it can end early: ', ", \ and < are escaped, control characters and the
// line separators U+2028 and U+2029 as \uXXXX. Invalid UTF-8 bytes become U+FFFD.
std::string js_string_literal(std::string_view text);

// `text` as a compact JSON string (RFC 8259), with invalid UTF-8 bytes replaced by U+FFFD.
std::string json_string(std::string_view text);

}  // namespace tessalune::platform

#pragma once
// The few JSON text operations the local store needs of its own: checking that a stored or
// given text is exactly one JSON value (white space around it allowed), giving it back without
// insignificant white space, and writing JSON strings. Error messages follow the reader's
// wording, ending with " at line {line} column {column}".
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::client {

// Nesting the checker accepts; deeper input is refused rather than exhausting the stack.
inline constexpr int max_json_depth = 128;

// One JSON value, surrounded by nothing but blanks, tabs, line feeds and carriage returns.
// Gives the value's text with the white space between tokens removed (strings untouched), or
// the reader's message.
[[nodiscard]] Result<std::string, std::string> compact_json(std::string_view text);

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped,
// everything else (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tessalune::client

#pragma once
// Pieces of the addresses that pages call: percent-decoding and query parameters.
#include <optional>
#include <string>
#include <string_view>

namespace tessalune::platform {

// Decodes %XX escapes; nothing for a malformed escape. "+" stays "+" (paths, not forms).
std::optional<std::string> percent_decode(std::string_view text);

// The decoded value of parameter `name` in a query ("a=1&label=x"), with "+" read as a space;
// nothing when absent or malformed.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace tessalune::platform

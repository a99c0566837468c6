#pragma once
// Text in lower case by Unicode's full mapping for no particular language, so that a column
// type such as "Enum8('Ä' = 1)" reads the same whatever the user's locale; ASCII-only text
// takes the short way.
#include <string>
#include <string_view>

namespace tessalune::core {

[[nodiscard]] std::string lower_case(std::string_view text);

}  // namespace tessalune::core

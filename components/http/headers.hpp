#pragma once
// Header fields as the client sends them, and the checks that guard them. The transfer library
// passes CR and LF through into the request head, so every name and value is checked here
// before anything is sent: a bad field fails the request with a builder error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::http {

struct Header {
  std::string name;   // a token; sent in lower case
  std::string value;  // any byte but the controls 0-8, 10-31 and 127 (tab is allowed)
};

using Headers = std::vector<Header>;

// True when `name` is a non-empty token: letters, digits and !#$%&'*+-.^_`|~.
[[nodiscard]] bool is_valid_header_name(std::string_view name) noexcept;
// True when `value` holds no control byte other than horizontal tab.
[[nodiscard]] bool is_valid_header_value(std::string_view value) noexcept;

// The first value of `name` (compared without regard to case), if any.
[[nodiscard]] std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) noexcept;

[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;

}  // namespace tessalune::http

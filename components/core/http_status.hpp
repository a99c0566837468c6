#pragma once
// Canonical reason phrases of HTTP status codes (RFC 7231 and its companions), as the error
// texts of the HTTP engines show them: "404 Not Found", "599 <unknown status code>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessalune::core {

// The reason phrase of `code`, or none for a code without one.
std::optional<std::string_view> http_reason_phrase(std::uint16_t code) noexcept;

// The code in decimal, a blank and its reason phrase, or "<unknown status code>".
std::string http_status_text(std::uint16_t code);

}  // namespace tessalune::core

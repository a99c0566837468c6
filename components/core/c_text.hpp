#pragma once
// Texts that reach the operating system or a C library as C strings (file paths, host names)
// end at their first NUL byte there, so whatever follows it would be dropped without a word:
// "a\0.evil" would name the file "a". Each boundary refuses such a text instead, with one call.
#include <optional>
#include <string>
#include <string_view>

namespace tessalune::core {

[[nodiscard]] constexpr bool holds_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

// "{what} contains a NUL character" for a text that cannot pass as a C string, else nothing.
// Compiled out of line: inlined into its callers' coroutines, GCC 12 takes the message's
// concatenation for an overrun of std::string's own buffer (-Warray-bounds, a false report).
[[nodiscard]] std::optional<std::string> nul_refusal(std::string_view what, std::string_view text);

}  // namespace tessalune::core

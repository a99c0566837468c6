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
[[nodiscard]] inline std::optional<std::string> nul_refusal(std::string_view what, std::string_view text) {
  if (!holds_nul(text)) return std::nullopt;
  return std::string(what) + " contains a NUL character";
}

}  // namespace tessalune::core

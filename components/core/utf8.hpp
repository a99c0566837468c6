#pragma once
// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF.
//
// A fault is described by where the valid prefix ends and, for a bad sequence, the length of
// its maximal subpart (1 to 3 bytes: the longest start of a well-formed sequence, or the lone
// bad byte). Lossy decoding puts one U+FFFD in place of each maximal subpart, as the WHATWG
// decoder does, so "a\xF0\x9F\x98b" becomes "a\uFFFDb" and "\xC0\xAF" becomes two U+FFFD.
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessalune::core {

class Utf8Error {
 public:
  constexpr Utf8Error(std::size_t valid_up_to, std::optional<std::uint8_t> error_len) noexcept
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  // Bytes before the fault, all valid.
  constexpr std::size_t valid_up_to() const noexcept { return valid_up_to_; }
  // Length of the bad sequence; none when the text ends inside a sequence that could still be
  // completed.
  constexpr std::optional<std::uint8_t> error_len() const noexcept { return error_len_; }
  // "invalid utf-8 sequence of {} bytes from index {}" or
  // "incomplete utf-8 byte sequence from index {}".
  std::string display() const;
  friend constexpr bool operator==(const Utf8Error&, const Utf8Error&) = default;

 private:
  std::size_t valid_up_to_;
  std::optional<std::uint8_t> error_len_;
};

// Checks `bytes`; on success the same bytes viewed as text.
[[nodiscard]] Result<std::string_view, Utf8Error> validate_utf8(std::string_view bytes) noexcept;
[[nodiscard]] Result<std::string_view, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) noexcept;
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes `bytes`, replacing each maximal bad subpart by U+FFFD. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);
// The same, appended to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Appends the one to four bytes that encode `cp`. The caller gives a scalar value: a surrogate
// or a value above U+10FFFF is written in the same pattern, which no decoder accepts.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tessalune::core

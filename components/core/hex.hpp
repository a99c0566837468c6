#pragma once
// Hexadecimal text: two digits per byte, upper or lower case on input, lower case on output;
// no prefix, no separators.
#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessalune::core {

class HexError {
 public:
  enum class Kind : std::uint8_t { OddLength, InvalidCharacter };

  static constexpr HexError odd_length() noexcept { return {Kind::OddLength, 0, 0}; }
  static constexpr HexError invalid_character(std::uint8_t c, std::size_t index) noexcept {
    return {Kind::InvalidCharacter, c, index};
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr std::uint8_t character() const noexcept { return character_; }
  constexpr std::size_t index() const noexcept { return index_; }
  // "Odd number of digits" or "Invalid character 'z' at position 0". The character is the byte
  // read as a code point (a byte above 7F shows as the Latin-1 letter of that value); control
  // characters, quotes and backslashes are escaped ('\n', '\'', '\u{7f}').
  std::string display() const;
  friend constexpr bool operator==(const HexError&, const HexError&) = default;

 private:
  constexpr HexError(Kind kind, std::uint8_t c, std::size_t index) noexcept : kind_(kind), character_(c), index_(index) {}
  Kind kind_;
  std::uint8_t character_;
  std::size_t index_;
};

std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(std::string_view bytes);

// The length is checked before any digit, so "zzz" is an odd number of digits.
[[nodiscard]] Result<Bytes, HexError> hex_decode(std::string_view text);

}  // namespace tessalune::core

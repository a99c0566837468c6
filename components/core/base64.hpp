#pragma once
// Standard base64 (RFC 4648 section 4: A-Z a-z 0-9 + /, "=" padding), decoded strictly:
//
//   input           outcome
//   4n symbols      the bytes
//   last group of   must be padded to four with "=" ("AQ==", "AQI="), else InvalidPadding
//   2 or 3 symbols
//   "=" in the first two places of the last group, or before a symbol: InvalidSymbol at the
//                   first "=" (61)
//   one symbol left over after the last full group: InvalidLength (the number of symbols)
//   unused low bits of the last symbol not zero: InvalidLastSymbol ("AR==" for one byte)
//   any other byte (blank, line break, "-", "_"): InvalidSymbol with its value and offset
//
// Encoding always writes the padding, no line breaks.
#include "core/bytes.hpp"
#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessalune::core {

class Base64Error {
 public:
  enum class Kind : std::uint8_t { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };

  static constexpr Base64Error invalid_symbol(std::size_t offset, std::uint8_t symbol) noexcept {
    return {Kind::InvalidSymbol, offset, symbol};
  }
  static constexpr Base64Error invalid_length(std::size_t symbols) noexcept { return {Kind::InvalidLength, symbols, 0}; }
  static constexpr Base64Error invalid_last_symbol(std::size_t offset, std::uint8_t symbol) noexcept {
    return {Kind::InvalidLastSymbol, offset, symbol};
  }
  static constexpr Base64Error invalid_padding() noexcept { return {Kind::InvalidPadding, 0, 0}; }

  constexpr Kind kind() const noexcept { return kind_; }
  // The offset of the bad symbol, or the symbol count for InvalidLength.
  constexpr std::size_t position() const noexcept { return position_; }
  constexpr std::uint8_t symbol() const noexcept { return symbol_; }
  // "Invalid symbol {}, offset {}.", "Invalid input length: {}",
  // "Invalid last symbol {}, offset {}.", "Invalid padding" (symbols as decimal byte values).
  std::string display() const;
  friend constexpr bool operator==(const Base64Error&, const Base64Error&) = default;

 private:
  constexpr Base64Error(Kind kind, std::size_t position, std::uint8_t symbol) noexcept
      : kind_(kind), position_(position), symbol_(symbol) {}
  Kind kind_;
  std::size_t position_;
  std::uint8_t symbol_;
};

// 4 x ceil(n / 3) characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

[[nodiscard]] Result<Bytes, Base64Error> base64_decode(std::string_view text);

}  // namespace tessalune::core

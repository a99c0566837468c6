/*
 * Turns bytes into lower-case hex digits and back, and words the decoder's errors. Decoding stops
 * at the first fault and returns no partial bytes; the error carries the byte and its offset in
 * the text, and the sentence is built only when display is called.
 */
#include "core/hex.hpp"

#include <fmt/format.h>

namespace tessalune::core {

namespace {

int digit_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted_character(std::uint8_t c) {
  switch (c) {
    case '\0': return "'\\0'";
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return fmt::format("'\\u{{{:x}}}'", c);
  std::string out = "'";
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // Code points 80 to FF take two bytes in UTF-8: E9 gives C0 | 3 = C3 and 80 | 29 = A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  out += '\'';
  return out;
}

}  // namespace

std::string HexError::display() const {
  if (kind_ == Kind::OddLength) return "Odd number of digits";
  return fmt::format("Invalid character {} at position {}", quoted_character(character_), index_);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(as_bytes(bytes)); }

Result<Bytes, HexError> hex_decode(std::string_view text) {
  // An even length also guarantees that text[i + 1] below exists.
  if (text.size() % 2 != 0) return Unexpected(HexError::odd_length());
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi_c = static_cast<unsigned char>(text[i]);
    const auto lo_c = static_cast<unsigned char>(text[i + 1]);
    const int hi = digit_value(hi_c);
    // The high digit is judged before the low one, so the reported position is that of the
    // leftmost bad character.
    if (hi < 0) return Unexpected(HexError::invalid_character(hi_c, i));
    const int lo = digit_value(lo_c);
    if (lo < 0) return Unexpected(HexError::invalid_character(lo_c, i + 1));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tessalune::core

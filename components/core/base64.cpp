/*
 * Turns bytes into padded base64 text and back, accepting only text in the form the encoder
 * writes. Encoding packs three bytes into a 24-bit number and cuts it into four 6-bit alphabet
 * indexes. Decoding takes the leading groups in a plain loop that refuses padding, then handles
 * the last one to four characters separately, checking padding, symbol count and leftover bits.
 * The first fault ends decoding with an error and no partial output.
 */
#include "core/base64.hpp"

#include <array>
#include <fmt/format.h>

namespace tessalune::core {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;
constexpr std::uint8_t pad = '=';

// Inverse of the alphabet: 'B' gives 1, and bytes outside it give 0xFF, which no 6-bit value can
// equal. '=' is outside it too, so the leading groups reject padding.
constexpr std::array<std::uint8_t, 256> decode_table = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(invalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

}  // namespace

std::string Base64Error::display() const {
  switch (kind_) {
    case Kind::InvalidSymbol: return fmt::format("Invalid symbol {}, offset {}.", symbol_, position_);
    case Kind::InvalidLength: return fmt::format("Invalid input length: {}", position_);
    case Kind::InvalidLastSymbol: return fmt::format("Invalid last symbol {}, offset {}.", symbol_, position_);
    case Kind::InvalidPadding: return "Invalid padding";
  }
  return "Invalid padding";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    // The byte sits at the top of the 24 bits, so the second symbol ends in four zero bits: byte 1
    // gives indexes 0 and 16, "AQ==".
    const std::uint32_t v = bytes[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

Result<Bytes, Base64Error> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  Bytes out;
  if (n == 0) return out;
  // The last group (the final 1 to 4 characters) is the only place padding may stand.
  const std::size_t tail = n % 4 == 0 ? n - 4 : n - n % 4;
  out.reserve(tail / 4 * 3 + 3);
  for (std::size_t i = 0; i < tail; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t d = decode_table[in[i + k]];
      if (d == invalid) return Unexpected(Base64Error::invalid_symbol(i + k, in[i + k]));
      v = (v << 6) | d;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  std::uint32_t bits = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  std::uint8_t last = 0;
  for (std::size_t i = tail; i < n; ++i) {
    const std::uint8_t c = in[i];
    if (c == pad) {
      // Padding may only follow at least two symbols of the group.
      if (i - tail < 2) return Unexpected(Base64Error::invalid_symbol(padding ? first_pad : i, c));
      if (padding++ == 0) first_pad = i;
      continue;
    }
    // Blames the first "=", not the symbol after it: "AQ=A" reports offset 2.
    if (padding) return Unexpected(Base64Error::invalid_symbol(first_pad, pad));
    const std::uint8_t d = decode_table[c];
    if (d == invalid) return Unexpected(Base64Error::invalid_symbol(i, c));
    // Shifts of 26, 20, 14 and 8 fill the word from the top, so output bytes line up whatever the
    // symbol count.
    bits |= static_cast<std::uint32_t>(d) << (26 - 6 * symbols);
    last = c;
    ++symbols;
  }
  // One symbol holds 6 bits, less than a byte: "AQIDB" reports length 5.
  if (symbols < 2) return Unexpected(Base64Error::invalid_length(tail + symbols));
  if ((symbols + padding) % 4 != 0) return Unexpected(Base64Error::invalid_padding());
  // Two, three or four symbols give one, two or three bytes.
  const std::size_t bytes = symbols * 6 / 8;
  // Bits below the last whole byte must be zero, or two texts would decode alike.
  const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
  // For "AR==", bits is 0x01100000 and the mask 0x00FFFFFF, so a stray bit remains and offset 1 is
  // reported.
  if (bits & unused) return Unexpected(Base64Error::invalid_last_symbol(tail + symbols - 1, last));
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * k)));
  return out;
}

}  // namespace tessalune::core

#include "core/utf8.hpp"

#include <cstring>
#include <fmt/format.h>

namespace tessalune::core {

std::string Utf8Error::display() const {
  if (error_len_) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len_, valid_up_to_);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to_);
}

namespace {

// Outcome of reading one sequence at a position.
struct Step {
  std::size_t length;  // bytes consumed when valid, else the maximal subpart
  enum { Valid, Invalid, Incomplete } kind;
};

// Reads the sequence that starts at p[0] (not ASCII). Bounds of the second byte depend on the
// lead byte (they exclude overlongs, surrogates and values above U+10FFFF); later bytes are
// plain continuations 80..BF.
inline Step step(const unsigned char* p, std::size_t left) noexcept {
  const unsigned char lead = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, Step::Invalid};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return {i, Step::Incomplete};
    const unsigned char c = p[i];
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return {i, Step::Invalid};
  }
  return {need, Step::Valid};
}

// Skips eight ASCII bytes at a time.
inline std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

Result<std::string_view, Utf8Error> validate_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(p, i, n);
    if (i == n) return bytes;
    const Step s = step(p + i, n - i);
    if (s.kind == Step::Valid) {
      i += s.length;
      continue;
    }
    if (s.kind == Step::Incomplete) return Unexpected(Utf8Error(i, std::nullopt));
    return Unexpected(Utf8Error(i, static_cast<std::uint8_t>(s.length)));
  }
}

Result<std::string_view, Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return validate_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::string_view bytes) noexcept { return validate_utf8(bytes).has_value(); }

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run not yet copied
  while (i < n) {
    i = skip_ascii(p, i, n);
    if (i == n) break;
    const Step s = step(p + i, n - i);
    if (s.kind == Step::Valid) {
      i += s.length;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    out += replacement;
    i += s.length;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tessalune::core

/*
 * Turns UTF-8 text into quoted JavaScript and JSON strings. The JavaScript path decodes one code
 * point at a time and escapes or re-encodes it, so invalid bytes can't reach the output; the JSON
 * path decodes the whole text first and leaves the escaping to the JSON writer.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <cstdio>

#include "core/utf8.hpp"
#include "json/writer.hpp"

namespace tessalune::platform {

namespace {

// Decodes one UTF-8 sequence at `i`; answers the code point and advances `i`, or U+FFFD for a
// malformed, overlong or surrogate sequence (advancing one byte).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length; 0 marks a byte that can't start a sequence.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    // Each further byte adds six bits: E2 80 A8 gives 0x2, then 0x80, then 0x2028.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Smallest code point that needs each length. C0 AF decodes to 0x2F, below 0x80, and is refused
  // as overlong.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Four digits suffice because the caller passes nothing above U+2029.
void append_u_escape(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out = "'";
  // No increment here: next_code_point moves `i` on by at least one byte, even on bad input.
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    switch (cp) {
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '<': out += "\\u003C"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029) {
          append_u_escape(out, cp);
        } else {
          core::append_utf8(out, cp);
        }
    }
  }
  return out + "'";
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, core::decode_utf8_lossy(text));
  return out;
}

}  // namespace tessalune::platform

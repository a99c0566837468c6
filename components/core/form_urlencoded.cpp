/*
 * Encodes and decodes form data and URL path segments byte by byte. Parsing cuts the text at its
 * separators first and decodes each name and value afterwards, so an escaped "&" or "=" never
 * splits a pair. Form parsing and plain percent-decoding share one loop and differ in how they
 * treat "+" and in whether the result is repaired as UTF-8. The path encoder keeps its own set of
 * unescaped bytes: it keeps "~" and escapes "*", the reverse of the form encoder.
 */
#include "core/form_urlencoded.hpp"

#include "core/utf8.hpp"

namespace tessalune::core {

namespace {

bool stays(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' ||
         c == '_';
}

// Returns -1 for a character that is no hex digit, which the decoder uses to tell an escape from a
// literal "%".
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void percent_decode_into(std::string& out, std::string_view text, bool plus_is_blank) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: in "%4" at the end, i + 2 equals the size, so the "%"
    // is copied as it is and "4" follows as an ordinary character.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
}

std::string decode_component(std::string_view text) {
  std::string bytes;
  percent_decode_into(bytes, text, true);
  // Checked only after all escapes are decoded, because one character may span several: "%C3%A9"
  // is a single letter.
  if (is_valid_utf8(bytes)) return bytes;
  return decode_utf8_lossy(bytes);
}

}  // namespace

void form_urlencode_append(std::string& out, std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned, so that a byte above 7F shifts to an index of 8 to 15 below and not to a negative
    // one.
    const auto c = static_cast<unsigned char>(ch);
    if (stays(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  form_urlencode_append(out, text);
  return out;
}

std::string form_urlencoded_serialize(const std::vector<FormPair>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    form_urlencode_append(out, name);
    out += '=';
    form_urlencode_append(out, value);
  }
  return out;
}

std::vector<FormPair> form_urlencoded_parse(std::string_view text) {
  std::vector<FormPair> pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    // Without another "&" the rest becomes empty, which ends the loop.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    // Only the first "=" separates, so "a=b=c" gives the value "b=c"; a piece without one is all
    // name.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  percent_decode_into(out, text, false);
  return out;
}

}  // namespace tessalune::core

namespace tessalune::core {

std::string percent_encode_path_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // Covers any run of dots, "..." included; in "../x" the dots stay, since the escaped "/" already
  // keeps it one segment.
  const bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                      c == '~' || (c == '.' && !only_dots);
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace tessalune::core

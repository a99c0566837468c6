/*
 * Decides which bytes of a URL part need escaping and writes those as a "%" escape. append_encoded
 * walks the text byte by byte, asks in_encode_set about each one, and passes it to
 * append_percent_byte or copies it unchanged. Output is only appended, so a caller can build a URL
 * piece by piece in one string.
 */
#include "app/url/percent.hpp"

namespace tessalune::url {
namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::Userinfo:
      switch (c) {
        case '/': case ':': case ';': case '=': case '@': case '[': case '\\': case ']': case '|':
          return true;
        default:
          break;
      }
      // A byte not listed here may still belong to a smaller set: for Userinfo, "?" is found under
      // Path and 0x01 under C0Control.
      [[fallthrough]];
    case EncodeSet::Path:
      switch (c) {
        case ' ': case '"': case '#': case '<': case '>': case '?': case '^': case '`': case '{':
        case '}':
          return true;
        default:
          break;
      }
      [[fallthrough]];
    case EncodeSet::C0Control:
      return c < 0x20 || c > 0x7E;
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  // The high half comes first: 0x2F gives "2", then "F".
  out.push_back(hex_upper[byte >> 4]);
  out.push_back(hex_upper[byte & 0x0F]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool encode_percent) {
  for (unsigned char c : text) {
    // "%" is in none of the C0Control, Path and Userinfo lists, so the flag decides: "%41" becomes
    // "%2541" with it and stays "%41" without.
    if (in_encode_set(c, set) || (encode_percent && c == '%')) {
      append_percent_byte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace tessalune::url

/*
 * Decides byte by byte what a URL part must escape and writes the escapes; append_encoded asks
 * in_encode_set about each byte and copies the rest unchanged.
 */
#include "url/percent.hpp"

namespace tessalune::url {
namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Each set adds these printable ASCII characters to the one before it.
  constexpr std::string_view path_adds = " \"#<>?^`{}";
  constexpr std::string_view userinfo_adds = "/:;=@[\\]|";
  const auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Path: return in(path_adds);
    case EncodeSet::Userinfo: return in(path_adds) || in(userinfo_adds);
  }
  return true;
}

void append_percent_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(hex_upper[byte >> 4]);
  out.push_back(hex_upper[byte & 0x0F]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool encode_percent) {
  for (unsigned char c : text) {
    // No set contains "%", so existing escapes survive unless encode_percent is true: "a%20" stays
    // as it is without the flag and becomes "a%2520" with it.
    if (in_encode_set(c, set) || (encode_percent && c == '%')) {
      append_percent_byte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace tessalune::url

#include "app/url/percent.hpp"

#include "app/url/url_option.hpp"

namespace tessalune::url {
namespace {

constexpr char hex_upper[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string form_decode(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return repair_utf8(percent_decode(plus_as_space));
}

void form_encode(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (in_encode_set(c, EncodeSet::FormUrlencoded)) {
      append_percent_byte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::FormUrlencoded:
      return !(is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_');
    case EncodeSet::Userinfo:
      switch (c) {
        case '/': case ':': case ';': case '=': case '@': case '[': case '\\': case ']': case '|':
          return true;
        default:
          break;
      }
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
  out.push_back(hex_upper[byte >> 4]);
  out.push_back(hex_upper[byte & 0x0F]);
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set, bool encode_percent) {
  for (unsigned char c : text) {
    if (in_encode_set(c, set) || (encode_percent && c == '%')) {
      append_percent_byte(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, per the well-formed UTF-8 table.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      auto next = static_cast<unsigned char>(bytes[i + taken]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++taken;
    }
    if (taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(replacement);  // the maximal subpart is replaced as one
    }
    i += taken;
  }
  return out;
}

void form_urlencoded_parse(std::string_view text, QueryMap& out) {
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    out.insert(form_decode(name), form_decode(value));
  }
}

void form_urlencoded_append_pair(std::string& out, std::string_view name, std::string_view value) {
  form_encode(out, name);
  out.push_back('=');
  form_encode(out, value);
}

}  // namespace tessalune::url

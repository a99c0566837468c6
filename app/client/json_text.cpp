/*
 * Checks a text against the JSON grammar and rebuilds it without the blanks between tokens, in one
 * pass and with no value tree. Control starts in run(), which calls value(); that picks a reader
 * by the first byte, and arrays and objects call it again for their contents. The readers share
 * one position and one output buffer. The first failure sets the message and returns false up the
 * whole chain, so partial output is dropped. Escaping a string for output is separate and keeps no
 * state.
 */
#include "app/client/json_text.hpp"

#include <fmt/format.h>

namespace tessalune::client {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A recursive reader over the text that copies each token into `out_`. Position is tracked so
// that every message can name the line and column where reading stopped.
class Checker {
 public:
  // The output never outgrows the input, so one reservation is enough. Only a view is kept: the
  // text must outlive the checker.
  explicit Checker(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  // Works once per object, since success moves the output away.
  Result<std::string, std::string> run() {
    skip_blanks();
    if (!value(0)) return Unexpected(message_);
    skip_blanks();
    if (pos_ < text_.size()) {
      ++pos_;
      return Unexpected(fail("trailing characters"));
    }
    return std::move(out_);
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  // Line and column of the last byte read, as the reader reports them (column 0 before any).
  std::string fail(std::string_view what) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    message_ = fmt::format("{} at line {} column {}", what, line, column);
    return message_;
  }

  // depth is the number of arrays and objects already open around this value.
  bool value(int depth) {
    if (at_end()) return fail("EOF while parsing a value"), false;
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default:
        if (peek() == '-' || is_digit(peek())) return number();
        ++pos_;
        return fail("expected value"), false;
    }
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value"), false;
      if (peek() != c) {
        ++pos_;
        return fail("expected ident"), false;
      }
      ++pos_;
    }
    out_ += word;
    return true;
  }

  // Copies the number as spelled, without converting it: 1.50e+3 stays 1.50e+3, and no value is
  // too large.
  bool number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end()) return fail("EOF while parsing a value"), false;
    // A leading zero ends the integer part. For the text 01 the 1 is left unread, and run()
    // reports it as trailing characters.
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      ++pos_;
      return fail("invalid number"), false;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (at_end()) return fail("EOF while parsing a value"), false;
      if (!is_digit(peek())) {
        ++pos_;
        return fail("invalid number"), false;
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail("EOF while parsing a value"), false;
      if (!is_digit(peek())) {
        ++pos_;
        return fail("invalid number"), false;
      }
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    out_.append(text_.substr(start, pos_ - start));
    return true;
  }

  // Gives 0 to 0xFFFF, or -1 with the message already set. For 00e9 the code goes 0, 0, 14, then
  // 14 * 16 + 9 = 233.
  int hex4() {
    int code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string"), -1;
      const char c = peek();
      ++pos_;
      int digit;
      if (is_digit(c)) digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail("invalid escape"), -1;
      code = code * 16 + digit;
    }
    return code;
  }

  // Serves keys and values alike. Escapes are checked but copied undecoded, quotes included.
  bool string() {
    const std::size_t start = pos_;
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string"), false;
      const char c = peek();
      ++pos_;
      if (c == '"') break;
      // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
      // characters without the cast.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string"), false;
      }
      if (c != '\\') continue;
      if (at_end()) return fail("EOF while parsing a string"), false;
      const char e = peek();
      ++pos_;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          const int code = hex4();
          if (code < 0) return false;
          // A low half cannot come first. The escaped pair D83D DE00 passes: the first lies in the
          // high range tested next, the second in the low one.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape"), false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate must be followed by an escaped low surrogate.
            if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape"), false;
            pos_ += 2;
            const int low = hex4();
            if (low < 0) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape"), false;
          }
          break;
        }
        default: return fail("invalid escape"), false;
      }
    }
    out_.append(text_.substr(start, pos_ - start));
    return true;
  }

  bool array(int depth) {
    // With depth 127 this opens the 128th level, which is allowed; the 129th is refused before any
    // further recursion.
    if (depth + 1 > max_json_depth) return ++pos_, fail("recursion limit exceeded"), false;
    ++pos_;
    out_ += '[';
    skip_blanks();
    if (at_end()) return fail("EOF while parsing a list"), false;
    if (peek() == ']') {
      ++pos_;
      out_ += ']';
      return true;
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_blanks();
      if (at_end()) return fail("EOF while parsing a list"), false;
      const char c = peek();
      ++pos_;
      if (c == ']') break;
      if (c != ',') return fail("expected `,` or `]`"), false;
      out_ += ',';
      skip_blanks();
      // Caught here because value() would meet the bracket and report "expected value" instead.
      if (!at_end() && peek() == ']') return ++pos_, fail("trailing comma"), false;
    }
    out_ += ']';
    return true;
  }

  // Members keep their order, and duplicate keys all stay, as names are never compared.
  bool object(int depth) {
    if (depth + 1 > max_json_depth) return ++pos_, fail("recursion limit exceeded"), false;
    ++pos_;
    out_ += '{';
    skip_blanks();
    if (at_end()) return fail("EOF while parsing an object"), false;
    if (peek() == '}') {
      ++pos_;
      out_ += '}';
      return true;
    }
    for (;;) {
      if (at_end()) return fail("EOF while parsing an object"), false;
      if (peek() != '"') return ++pos_, fail("key must be a string"), false;
      if (!string()) return false;
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object"), false;
      if (peek() != ':') return ++pos_, fail("expected `:`"), false;
      ++pos_;
      out_ += ':';
      skip_blanks();
      if (!value(depth + 1)) return false;
      skip_blanks();
      if (at_end()) return fail("EOF while parsing an object"), false;
      const char c = peek();
      ++pos_;
      if (c == '}') break;
      if (c != ',') return fail("expected `,` or `}`"), false;
      out_ += ',';
      skip_blanks();
      // Without this test the next round would report the brace as a key that must be a string.
      if (!at_end() && peek() == '}') return ++pos_, fail("trailing comma"), false;
    }
    out_ += '}';
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string message_;
};

}  // namespace

Result<std::string, std::string> compact_json(std::string_view text) { return Checker(text).run(); }

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          // Control characters lie below 0x20, so the first two of the four digits are zero: 0x1F
          // gives 001f.
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace tessalune::client

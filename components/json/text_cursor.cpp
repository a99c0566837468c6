/*
 * Turns JSON text into tokens or value trees by moving one index, pos_, over a buffer of n_ bytes.
 * scalar() is the hub: it reads a whole scalar but stops on an opening bracket, which a source,
 * skip() or parse_tree() then consumes. A parsing method that fails writes message and position
 * into error_ and returns false, and its callers pass that up without reading on. Lines are
 * counted from the start of the text only when a position is asked for. Strings come back as
 * views, either of the input or of a decoding buffer that a later string may overwrite.
 */
#include "json/text_cursor.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/utf8.hpp"

namespace tessalune::json::detail {
namespace {

// Bytes that end the fast scan of a string: the quote, the backslash, control characters
// and the lead bytes of multi-byte UTF-8 sequences.
constexpr auto make_string_stops() {
  struct Table {
    bool stop[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.stop[c] = true;
  t.stop[static_cast<unsigned char>('"')] = true;
  t.stop[static_cast<unsigned char>('\\')] = true;
  // Stray continuation bytes stop the scan too, so that no byte from 0x80 up gets by without
  // check_utf8().
  for (int c = 0x80; c < 0x100; ++c) t.stop[c] = true;
  return t;
}
constexpr auto string_stops = make_string_stops();

// Gives -1 for anything but a hex digit, which read_hex4 turns into an escape error; 'b' gives 'b'
// - 'a' + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte order of member names, inline: names are short, and a call to memcmp per comparison
// costs more than the comparison.
inline bool name_before(const std::string& a, const std::string& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  // Compared as unsigned bytes: plain char may be signed, which would put UTF-8 bytes before
  // ASCII.
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i];
  // One name is a prefix of the other, so the shorter comes first: "ab" before "abc". Equal names
  // give false.
  return a.size() < b.size();
}

bool key_less(const Member& a, const Member& b) { return name_before(a.key, b.key); }

// Elements a new array has room for before its first reallocation.
constexpr std::size_t initial_array_capacity = 4;

}  // namespace

void sort_members(Value::Object& m) {
  if (m.size() < 2) return;
  bool ascending = true;
  // Equal neighbours also end the run, since name_before() is false for them; that sends repeats
  // on to move_sorted(), which drops them.
  for (std::size_t i = 1; i < m.size() && ascending; ++i) ascending = name_before(m[i - 1].key, m[i].key);
  if (ascending) return;
  Value::Object sorted;
  move_sorted(m, sorted);
  m = std::move(sorted);
}

// Appends the members to the second argument in ascending order, keeping one of each name. The
// first is left holding moved-out members, so the caller must clear or replace it.
void move_sorted(std::vector<Member>& from, Value::Object& to) {
  const std::size_t n = from.size();
  if (n > 32) {
    // Stability keeps equal names in written order, so that the last of a run is the last written.
    std::stable_sort(from.begin(), from.end(), key_less);
    to.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
      if (i + 1 == n || from[i + 1].key != from[i].key) to.push_back(std::move(from[i]));
    return;
  }
  // Small objects: a stable insertion sort of indices, then each member moved once.
  std::uint8_t order[32];
  // An index moves left only past strictly greater names, so equal ones keep their order. For the
  // names b, a, b the order ends as 1, 0, 2; the loop below then skips index 0 and moves members 1
  // and 2.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = i;
    for (; j > 0 && name_before(from[i].key, from[order[j - 1]].key); --j) order[j] = order[j - 1];
    order[j] = static_cast<std::uint8_t>(i);
  }
  to.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Of a run of equal names, the last written one wins.
    if (k + 1 < n && from[order[k + 1]].key == from[order[k]].key) continue;
    to.push_back(std::move(from[order[k]]));
  }
}

void TextCursor::position(std::ptrdiff_t index, std::uint32_t& line, std::uint32_t& column) const {
  if (index < 0) {
    line = 1;
    column = 0;
    return;
  }
  const auto idx = static_cast<std::size_t>(index);
  std::size_t lines = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < idx; ++i) {
    if (s_[i] == '\n') {
      ++lines;
      line_start = i + 1;
    }
  }
  line = static_cast<std::uint32_t>(lines + 1);
  column = static_cast<std::uint32_t>(idx - line_start + 1);
}

bool TextCursor::syntax_at(Syntax s, std::size_t index) {
  error_.message = std::string(syntax_text(s));
  position(static_cast<std::ptrdiff_t>(index), error_.line, error_.column);
  return false;
}

bool TextCursor::syntax_eof(Syntax s) {
  error_.message = std::string(syntax_text(s));
  position(static_cast<std::ptrdiff_t>(n_) - 1, error_.line, error_.column);
  return false;
}

// Points at the byte consumed last, pos_ - 1, and so just before whatever has yet to be read.
bool TextCursor::fail_last(std::string message) {
  error_.message = std::move(message);
  last_position(error_.line, error_.column);
  return false;
}

void TextCursor::last_position(std::uint32_t& line, std::uint32_t& column) const {
  position(static_cast<std::ptrdiff_t>(std::min(pos_, n_)) - 1, line, column);
}

// Checks one multi-byte sequence at pos_, which must hold a byte of 0x80 or more, and steps over
// it. On failure pos_ stays at the lead byte.
bool TextCursor::check_utf8() {
  const auto* u = reinterpret_cast<const unsigned char*>(s_);
  const unsigned char c = u[pos_];
  std::size_t len;
  std::uint32_t cp;
  // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only encode ASCII; that is why the
  // overlong test further down covers three and four bytes only.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return syntax_at(Syntax::invalid_unicode, pos_);
  }
  if (pos_ + len > n_) {
    // A sequence cut by the end of the input: the string never closes.
    for (std::size_t i = pos_ + 1; i < n_; ++i)
      if ((u[i] & 0xC0) != 0x80) return syntax_at(Syntax::invalid_unicode, pos_);
    return syntax_eof(Syntax::eof_string);
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char d = u[pos_ + i];
    if ((d & 0xC0) != 0x80) return syntax_at(Syntax::invalid_unicode, pos_);
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return syntax_at(Syntax::invalid_unicode, pos_);
  pos_ += len;
  return true;
}

// Expects pos_ on the opening quote. Without escapes the result is a view of the input and nothing
// is copied; with one it is a view of the buffer passed as into, or of scratch_ when none is
// given, so it must be used before that buffer is written again.
bool TextCursor::parse_string(std::string_view& out, std::string* into) {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  const auto* u = reinterpret_cast<const unsigned char*>(s_);
  for (;;) {
    while (pos_ < n_ && !string_stops.stop[u[pos_]]) ++pos_;
    if (pos_ >= n_) return syntax_eof(Syntax::eof_string);
    const unsigned char c = u[pos_];
    if (c == '"') {
      out = std::string_view(s_ + start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') return decode_escaped(start, out, into != nullptr ? *into : scratch_);
    if (c < 0x20) return syntax_at(Syntax::control_character, pos_);
    if (!check_utf8()) return false;
  }
}

// Slow path: the string holds an escape; decode it into scratch from `start` on.
bool TextCursor::decode_escaped(std::size_t start, std::string_view& out, std::string& buf) {
  buf.assign(s_ + start, pos_ - start);
  const auto* u = reinterpret_cast<const unsigned char*>(s_);
  auto read_hex4 = [&](std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= n_) return syntax_eof(Syntax::eof_string);
      const int h = hex_value(s_[pos_]);
      if (h < 0) return syntax_at(Syntax::invalid_escape, pos_);
      v = (v << 4) | static_cast<std::uint32_t>(h);
      ++pos_;
    }
    return true;
  };
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < n_ && !string_stops.stop[u[pos_]]) ++pos_;
    buf.append(s_ + run, pos_ - run);
    if (pos_ >= n_) return syntax_eof(Syntax::eof_string);
    const unsigned char c = u[pos_];
    if (c == '"') {
      ++pos_;
      out = buf;
      return true;
    }
    if (c < 0x20) return syntax_at(Syntax::control_character, pos_);
    if (c >= 0x80) {
      const std::size_t at = pos_;
      if (!check_utf8()) return false;
      buf.append(s_ + at, pos_ - at);
      continue;
    }
    // A backslash escape.
    ++pos_;
    if (pos_ >= n_) return syntax_eof(Syntax::eof_string);
    // The escape letter is consumed here, which is why the default case points at pos_ - 1.
    const char e = s_[pos_++];
    switch (e) {
      case '"': buf += '"'; break;
      case '\\': buf += '\\'; break;
      case '/': buf += '/'; break;
      case 'b': buf += '\b'; break;
      case 'f': buf += '\f'; break;
      case 'n': buf += '\n'; break;
      case 'r': buf += '\r'; break;
      case 't': buf += '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate needs a trailing one in a second \u escape.
          if (pos_ >= n_) return syntax_eof(Syntax::eof_string);
          if (s_[pos_] != '\\') return syntax_at(Syntax::unexpected_end_of_hex_escape, pos_);
          if (pos_ + 1 >= n_) return syntax_eof(Syntax::eof_string);
          if (s_[pos_ + 1] != 'u') return syntax_at(Syntax::unexpected_end_of_hex_escape, pos_ + 1);
          pos_ += 2;
          std::uint32_t low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return syntax_at(Syntax::lone_leading_surrogate, pos_ - 1);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return syntax_at(Syntax::lone_leading_surrogate, pos_ - 1);
        }
        core::append_utf8(buf, cp);
        break;
      }
      default: return syntax_at(Syntax::invalid_escape, pos_ - 1);
    }
  }
}

// Walks the number once to check the grammar and add up the integer part, then picks the type: u64
// if it fits and is not negative, i64 if it is negative and in range, otherwise f64 converted from
// the same bytes.
bool TextCursor::parse_number(Token& t) {
  const std::size_t start = pos_;
  bool negative = false;
  if (s_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n_) return syntax_eof(Syntax::eof_value);
  std::uint64_t mag = 0;
  bool overflow = false;
  char c = s_[pos_];
  if (c == '0') {
    ++pos_;
    // JSON allows no leading zeros, so 01 is refused at the 1.
    if (pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '9') return syntax_at(Syntax::invalid_number, pos_);
  } else if (c >= '1' && c <= '9') {
    while (pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(s_[pos_] - '0');
      // Tested before multiplying, as unsigned arithmetic would wrap silently. With mag at
      // 1844674407370955161 a digit 5 still fits and gives the largest u64, while a 6 sets
      // overflow.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        overflow = true;
      else
        mag = mag * 10 + digit;
      ++pos_;
    }
  } else {
    return syntax_at(Syntax::invalid_number, pos_);
  }
  bool is_float = false;
  if (pos_ < n_ && s_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= n_) return syntax_eof(Syntax::eof_value);
    if (s_[pos_] < '0' || s_[pos_] > '9') return syntax_at(Syntax::invalid_number, pos_);
    while (pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
  }
  if (pos_ < n_ && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n_ && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= n_) return syntax_eof(Syntax::eof_value);
    if (s_[pos_] < '0' || s_[pos_] > '9') return syntax_at(Syntax::invalid_number, pos_);
    while (pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative || mag == 0) {
      // "-0" is not negative: it joins the non-negative integers.
      t.type = Type::u64;
      t.u = mag;
      return true;
    }
    // The negative range reaches one further than the positive, hence the + 1: a magnitude of
    // 9223372036854775808 is let through and becomes the lowest int64. The negation is done on the
    // unsigned value, where it cannot overflow.
    if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      t.type = Type::i64;
      t.i = static_cast<std::int64_t>(0 - mag);
      return true;
    }
  }
  // A fraction, an exponent, or an integer beyond 64 bits: a 64-bit float.
  double d = 0;
  auto res = std::from_chars(s_ + start, s_ + pos_, d);
  // This code covers both too large and too small. Where long double is wider it decides: 1e400
  // compares above the double range and is refused, 1e-400 narrows to zero.
  if (res.ec == std::errc::result_out_of_range) {
    long double ld = 0;
    auto lres = std::from_chars(s_ + start, s_ + pos_, ld);
    if (lres.ec == std::errc{} && (ld > std::numeric_limits<double>::max() || ld < -std::numeric_limits<double>::max()))
      return syntax_at(Syntax::number_out_of_range, pos_ - 1);
    if (lres.ec == std::errc{}) {
      d = static_cast<double>(ld);
    } else {
      // Beyond even long double: an underflow is zero, an overflow is refused.
      const char* e = std::find_if(s_ + start, s_ + pos_, [](char ch) { return ch == 'e' || ch == 'E'; });
      // e[1] is in bounds, as the scan above required a digit after the exponent mark.
      if (e == s_ + pos_ || e[1] != '-') return syntax_at(Syntax::number_out_of_range, pos_ - 1);
      d = negative ? -0.0 : 0.0;
    }
  } else if (res.ec != std::errc{}) {
    return syntax_at(Syntax::invalid_number, start);
  }
  t.type = Type::f64;
  t.d = d;
  return true;
}

// Fails at the first byte that differs: nulx at the x, nul at the end of the input. What follows
// the word is not looked at, so truex leaves the x to the caller.
bool TextCursor::parse_literal(std::string_view word) {
  for (char w : word) {
    if (pos_ >= n_) return syntax_eof(Syntax::eof_value);
    if (s_[pos_] != w) return syntax_at(Syntax::expected_ident, pos_);
    ++pos_;
  }
  return true;
}

bool TextCursor::scalar(Token& t) {
  skip_ws();
  if (pos_ >= n_) return syntax_eof(Syntax::eof_value);
  // Kept because a scalar moves pos_ past itself, while read_name() needs to point at its start.
  token_start_ = pos_;
  switch (s_[pos_]) {
    case '"': t.type = Type::string; return parse_string(t.s);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parse_number(t);
    case 't':
      t.type = Type::boolean;
      t.b = true;
      return parse_literal("true");
    case 'f':
      t.type = Type::boolean;
      t.b = false;
      return parse_literal("false");
    case 'n': t.type = Type::null; return parse_literal("null");
    case '[': t.type = Type::array; return true;
    case '{': t.type = Type::object; return true;
    default: return syntax_at(Syntax::expected_value, pos_);
  }
}

// Skipped strings, numbers and punctuation meet the same rules as those that are read, but
// repeated names go unnoticed. For [1,{"a":2}] the stack grows to "a", then "ao", and shrinks to
// empty, which ends the skip.
bool TextCursor::skip() {
  // Open containers as a stack of 'a' (array) and 'o' (object): memory, not the call stack,
  // grows with the nesting, so a skipped value may nest as deep as the input allows.
  std::string open;
  Token t;
  for (;;) {
    // A value is due.
    if (!scalar(t)) return false;
    if (t.type == Type::array) {
      ++pos_;
      skip_ws();
      if (pos_ < n_ && s_[pos_] == ']') {
        ++pos_;
      } else {
        open += 'a';
        continue;
      }
    } else if (t.type == Type::object) {
      ++pos_;
      skip_ws();
      if (pos_ < n_ && s_[pos_] == '}') {
        ++pos_;
      } else {
        if (pos_ >= n_) return syntax_eof(Syntax::eof_object);
        if (s_[pos_] != '"') return syntax_at(Syntax::key_must_be_string, pos_);
        std::string_view key;
        if (!parse_string(key)) return false;
        skip_ws();
        if (pos_ >= n_) return syntax_eof(Syntax::eof_object);
        if (s_[pos_] != ':') return syntax_at(Syntax::expected_colon, pos_);
        ++pos_;
        // Pushed once the name and colon are behind, so the next turn starts at the member's
        // value.
        open += 'o';
        continue;
      }
    }
    // A value ended: close what ends here, or find where the next value starts.
    for (;;) {
      if (open.empty()) return true;
      skip_ws();
      const bool in_array = open.back() == 'a';
      if (pos_ >= n_) return syntax_eof(in_array ? Syntax::eof_list : Syntax::eof_object);
      const char c = s_[pos_];
      if (c == (in_array ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') return syntax_at(in_array ? Syntax::expected_comma_or_bracket : Syntax::expected_comma_or_brace, pos_);
      ++pos_;
      skip_ws();
      if (pos_ >= n_) return syntax_eof(in_array ? Syntax::eof_value : Syntax::eof_object);
      if (s_[pos_] == (in_array ? ']' : '}')) return syntax_at(Syntax::trailing_comma, pos_);
      if (!in_array) {
        if (s_[pos_] != '"') return syntax_at(Syntax::key_must_be_string, pos_);
        std::string_view key;
        if (!parse_string(key)) return false;
        skip_ws();
        if (pos_ >= n_) return syntax_eof(Syntax::eof_object);
        if (s_[pos_] != ':') return syntax_at(Syntax::expected_colon, pos_);
        ++pos_;
      }
      break;
    }
  }
}

// Builds the value at pos_ into out, calling itself for each element and member; enter() refuses
// nesting past the limit, which bounds the recursion. With sorted set, objects come out in
// ascending order without repeats at every level; otherwise members stay as written, repeats
// included. After a failure out may be left half built.
bool TextCursor::parse_tree(Value& out, bool sorted) {
  skip_ws();
  if (pos_ < n_ && s_[pos_] == '"') {
    // Strings decode straight into the tree.
    std::string& dst = out.make_string();
    std::string_view text;
    if (!parse_string(text, &dst)) return false;
    // Differing addresses mean that no escape was met and text still views the input, so it has to
    // be copied. After an escape it was decoded in dst itself.
    if (text.data() != dst.data()) dst.assign(text);
    return true;
  }
  Token t;
  if (!scalar(t)) return false;
  switch (t.type) {
    case Type::null: out = Value(); return true;
    case Type::boolean: out = Value(t.b); return true;
    case Type::u64: out = Value(t.u); return true;
    case Type::i64: out = Value(t.i); return true;
    case Type::f64: out = Value(t.d); return true;
    case Type::string: out.make_string().assign(t.s); return true;
    case Type::array: {
      if (!enter()) return false;
      ++pos_;
      // Elements go straight into the array: growing it moves each element about once, less
      // than reading them elsewhere and moving them all at the end. Room for a few elements
      // from the start saves the first reallocations of the many short arrays.
      Value::Array& arr = out.make_array();
      skip_ws();
      if (pos_ < n_ && s_[pos_] == ']') {
        ++pos_;
        leave();
        return true;
      }
      arr.reserve(initial_array_capacity);
      for (;;) {
        // The new element's reference holds through the nested call, because arr grows again only
        // after it returns.
        if (!parse_tree(arr.emplace_back(), sorted)) return false;
        skip_ws();
        if (pos_ >= n_) return syntax_eof(Syntax::eof_list);
        if (s_[pos_] == ',') {
          ++pos_;
          skip_ws();
          if (pos_ < n_ && s_[pos_] == ']') return syntax_at(Syntax::trailing_comma, pos_);
          continue;
        }
        if (s_[pos_] == ']') {
          ++pos_;
          leave();
          return true;
        }
        return syntax_at(Syntax::expected_comma_or_bracket, pos_);
      }
    }
    case Type::object: {
      if (!enter()) return false;
      ++pos_;
      // Members are gathered in one list per nesting level, so those of a nested object do not mix
      // with those of the object around it.
      const auto level = static_cast<std::size_t>(max_depth - depth_);
      // The lists for all levels are made in one go when first needed, and reused from then on.
      if (members_.size() <= level) members_.resize(max_depth + 1);
      skip_ws();
      if (pos_ < n_ && s_[pos_] == '}') {
        ++pos_;
        leave();
        out.make_object();
        return true;
      }
      // An earlier parse that failed midway may have left members here.
      members_[level].clear();
      for (;;) {
        skip_ws();
        if (pos_ >= n_) return syntax_eof(Syntax::eof_object);
        if (s_[pos_] != '"') return syntax_at(Syntax::key_must_be_string, pos_);
        // This reference stays valid during the nested parse_tree() call, which fills a deeper
        // level's list.
        Member& m = members_[level].emplace_back();
        std::string_view key;
        if (!parse_string(key, &m.key)) return false;
        if (key.data() != m.key.data()) m.key.assign(key);
        skip_ws();
        if (pos_ >= n_) return syntax_eof(Syntax::eof_object);
        if (s_[pos_] != ':') return syntax_at(Syntax::expected_colon, pos_);
        ++pos_;
        if (!parse_tree(m.value, sorted)) return false;
        skip_ws();
        if (pos_ >= n_) return syntax_eof(Syntax::eof_object);
        if (s_[pos_] == ',') {
          ++pos_;
          skip_ws();
          if (pos_ < n_ && s_[pos_] == '}') return syntax_at(Syntax::trailing_comma, pos_);
          continue;
        }
        if (s_[pos_] == '}') {
          ++pos_;
          break;
        }
        return syntax_at(Syntax::expected_comma_or_brace, pos_);
      }
      leave();
      auto& from = members_[level];
      Value::Object& obj = out.make_object();
      if (sorted) {
        move_sorted(from, obj);
      } else {
        obj.reserve(from.size());
        for (auto& m : from) obj.push_back(std::move(m));
      }
      // The members are moved out, but the list keeps its capacity for the next object at this
      // depth.
      from.clear();
      return true;
    }
  }
  return false;
}

bool TextCursor::finish() {
  skip_ws();
  if (pos_ < n_) return syntax_at(Syntax::trailing_characters, pos_);
  return true;
}

}  // namespace tessalune::json::detail

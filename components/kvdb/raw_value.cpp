// Reply conversion, shaping and the debug notation of the Redis console.
#include "kvdb/raw_value.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "core/utf8.hpp"

namespace tessalune::kvdb {

namespace {

// Pairs the first word of a server's error line with the name shown for it.
struct ErrorClass {
  std::string_view code;
  std::string_view name;
};
// Searched from front to back by redis_error_class. A code without a row is not an error: callers
// then show the code itself.
constexpr std::array<ErrorClass, 14> error_classes{{{"ERR", "ResponseError"},
                                                    {"EXECABORT", "ExecAbort"},
                                                    {"LOADING", "BusyLoading"},
                                                    {"NOSCRIPT", "NoScript"},
                                                    {"MOVED", "Moved"},
                                                    {"ASK", "Ask"},
                                                    {"TRYAGAIN", "TryAgain"},
                                                    {"CLUSTERDOWN", "ClusterDown"},
                                                    {"CROSSSLOT", "CrossSlot"},
                                                    {"MASTERDOWN", "MasterDown"},
                                                    {"READONLY", "ReadOnly"},
                                                    {"NOTBUSY", "NotBusy"},
                                                    {"NOSUB", "NoSub"},
                                                    {"NOPERM", "NoPerm"}}};

// Code points of valid UTF-8 text, one at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The caller keeps `i` below s.size(). The call moves `i` past the bytes it used, so a loop
  // needs no step of its own.
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte alone tells the length. For E2 80 8B it is 3: the lead gives 2, then 2·64 + 0 =
  // 0x80, then 0x80·64 + 0x0B = 0x200B.
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the view counts as one byte, which keeps the loop below from
  // reading past the end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool needs_unicode_escape(char32_t cp) {
  // Control characters of both ranges, and DEL. quote() gives newline, return, tab and zero their
  // short forms before it asks here.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  // Combining marks and format characters that would hide in the text.
  if (cp >= 0x300 && cp <= 0x36F) return true;
  // Soft hyphen, zero-width and direction marks, line and paragraph separators, and the byte order
  // mark.
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || cp == 0xFEFF) return true;
  return false;
}

// Writes valid UTF-8 text as a double-quoted literal. `escape_single` also puts a backslash before
// single quotes: the debug notation asks for it, the server error texts do not.
std::string quote(std::string_view s, bool escape_single) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = next_code_point(s, i);
    switch (cp) {
      // `continue` goes to the next character of the outer loop. A `break` here would reach the
      // code after the switch and write the character a second time.
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      case '\'': out += escape_single ? "\\'" : "'"; continue;
      default: break;
    }
    if (needs_unicode_escape(cp))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else
      core::append_utf8(out, cp);
  }
  out += '"';
  return out;
}

// Spells an error line as a structured value. "ERR no such key" gives `Error: ServerError(Known {
// kind: ResponseError, detail: Some("no such key") })`, while "WRONGTYPE" alone gives an Extension
// with the quoted code and detail None.
std::string server_error_text(std::string_view line) {
  // Without a blank, find gives npos and the substr below takes the whole line as the code.
  const std::size_t blank = line.find(' ');
  const std::string_view code = line.substr(0, blank);
  const std::string detail = blank == std::string_view::npos ? "None" : "Some(" + quote(line.substr(blank + 1), false) + ")";
  if (auto name = redis_error_class(code))
    return fmt::format("Error: ServerError(Known {{ kind: {}, detail: {} }})", *name, detail);
  return fmt::format("Error: ServerError(Extension {{ code: {}, detail: {} }})", quote(code, false), detail);
}

// Puts the notation of the whole refused value into the message, so the user sees what arrived;
// the text can span many lines.
std::string invalid_subtype(const RawValue& v) { return "ERROR: Invalid subtype: \n" + raw_value_notation(v); }

// ---- the debug writer -------------------------------------------------------------------

struct Notation {
  // The text so far. It is incomplete once `failed` is set, and raw_value_notation then discards
  // it.
  std::string out;
  // How many hold() calls are open now. This is nesting, not indentation: the `level` arguments
  // carry that separately.
  std::size_t held = 0;
  // Stays set once set. The writers and loops test it, so the recursion unwinds without walking
  // the rest of the value.
  bool failed = false;

  void ind(std::size_t level) { out.append(level * 4, ' '); }
  // Holds one level while `write` runs; refuses a level past the limit.
  template <class F>
  void hold(F&& write) {
    if (failed) return;
    // Exactly notation_depth_limit levels are allowed. A list costs two per nesting, one for the
    // name's parentheses and one for the element, so the number in List([Int(1)]) is written at
    // level 3.
    if (++held > notation_depth_limit) {
      failed = true;
      return;
    }
    write();
    --held;
  }
  void sequence(const std::vector<RawValue>& items, std::size_t level) {
    out += '[';
    if (items.empty()) {
      out += ']';
      return;
    }
    out += "\r\n";
    // Testing `failed` here stops a long list at the first element that was nested too deeply.
    for (std::size_t i = 0; i < items.size() && !failed; ++i) {
      ind(level + 1);
      out += fmt::format("/*[{}]*/ ", i);
      hold([&] { value(items[i], level + 1); });
      out += ",\r\n";
    }
    ind(level);
    out += ']';
  }
  void pair_sequence(const std::vector<std::pair<RawValue, RawValue>>& pairs, std::size_t level) {
    out += '[';
    if (pairs.empty()) {
      out += ']';
      return;
    }
    out += "\r\n";
    for (std::size_t i = 0; i < pairs.size() && !failed; ++i) {
      ind(level + 1);
      out += fmt::format("/*[{}]*/ ", i);
      // The pair takes one level and each half another, so a map's values sit one level deeper
      // than a list's elements do.
      hold([&] {
        out += "(\r\n";
        ind(level + 2);
        hold([&] { value(pairs[i].first, level + 2); });
        out += ",\r\n";
        ind(level + 2);
        hold([&] { value(pairs[i].second, level + 2); });
        out += ",\r\n";
        ind(level + 1);
        out += ')';
      });
      out += ",\r\n";
    }
    ind(level);
    out += ']';
  }
  // Writes name(...) and runs `inner` one level deeper. The plain kinds and the containers without
  // named fields use it.
  template <class F>
  void newtype(std::string_view name, F&& inner) {
    out += name;
    out += '(';
    hold(inner);
    out += ')';
  }
  // Expects the line to be indented already, so a value can follow a label such as "data: " or an
  // index comment.
  void value(const RawValue& v, std::size_t level) {
    if (failed) return;
    switch (v.kind) {
      case RawKind::Ok: out += "Ok"; return;
      case RawKind::Nil: out += "Nil"; return;
      case RawKind::Int: newtype("Int", [&] { out += std::to_string(v.integer); }); return;
      case RawKind::Double:
        newtype("Double", [&] {
          // double_text writes NaN without a sign, so the sign is added here.
          if (std::isnan(v.number) && std::signbit(v.number)) out += '-';
          out += double_text(v.number);
          // Marks whole numbers as doubles: 3 becomes 3.0 and negative zero -0.0, while 0.5 stays
          // as it is. Infinities and NaN get no suffix.
          if (std::isfinite(v.number) && std::floor(v.number) == v.number) out += ".0";
        });
        return;
      case RawKind::Boolean: newtype("Boolean", [&] { out += v.boolean ? "true" : "false"; }); return;
      case RawKind::String: newtype("String", [&] { out += quote(v.text, true); }); return;
      case RawKind::BigNumber: newtype("BigNumber", [&] { out += quote(v.text, true); }); return;
      case RawKind::ServerError: newtype("ServerError", [&] { out += quote(v.text, true); }); return;
      case RawKind::List: newtype("List", [&] { sequence(v.items, level); }); return;
      case RawKind::Set: newtype("Set", [&] { sequence(v.items, level); }); return;
      case RawKind::Map: newtype("Map", [&] { pair_sequence(v.pairs, level); }); return;
      case RawKind::Attribute:
        // Kinds with named fields do not go through newtype: the name takes no level, and each
        // field takes one.
        out += "Attribute(\r\n";
        ind(level + 1);
        out += "data: ";
        // Needs at least one item: for this kind the annotated value is the first of `items`.
        hold([&] { value(v.items.front(), level + 1); });
        out += ",\r\n";
        ind(level + 1);
        out += "attributes: ";
        hold([&] { pair_sequence(v.pairs, level + 1); });
        out += ",\r\n";
        ind(level);
        out += ')';
        return;
      case RawKind::VerbatimString:
        out += "VerbatimString(\r\n";
        ind(level + 1);
        out += "format: ";
        hold([&] { out += quote(v.format, true); });
        out += ",\r\n";
        ind(level + 1);
        out += "text: ";
        hold([&] { out += quote(v.text, true); });
        out += ",\r\n";
        ind(level);
        out += ')';
        return;
      case RawKind::Push:
        out += "Push(\r\n";
        ind(level + 1);
        out += "kind: ";
        // A push keeps its kind in `text` and its payload in `items`.
        hold([&] { out += quote(v.text, true); });
        out += ",\r\n";
        ind(level + 1);
        out += "data: ";
        hold([&] { sequence(v.items, level + 1); });
        out += ",\r\n";
        ind(level);
        out += ')';
        return;
    }
  }
};

}  // namespace

// The match is exact, including case. The returned view points at a string literal, so it outlives
// `code`.
std::optional<std::string_view> redis_error_class(std::string_view code) {
  for (const auto& c : error_classes)
    if (c.code == code) return c.name;
  return std::nullopt;
}

// The short form of an error line: "ERR no such key" becomes "ResponseError: no such key". An
// unknown code is kept, so "WRONGTYPE bad" becomes "WRONGTYPE: bad", and a line without a blank
// gives the name alone.
std::string describe_error_line(std::string_view line) {
  const std::size_t blank = line.find(' ');
  const std::string_view code = line.substr(0, blank);
  const std::string_view name = redis_error_class(code).value_or(code);
  if (blank == std::string_view::npos) return std::string(name);
  return fmt::format("{}: {}", name, line.substr(blank + 1));
}

// Writes the shortest digits that read back as the same double, in plain decimal without an
// exponent. It takes the digits and exponent from to_chars and then places the point itself.
std::string double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[64];
  // The shortest scientific form of a double is far below 64 characters, so the call cannot run
  // out of room and its error code is ignored.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  // Dropping the point leaves bare digits: 1.5e+02 gives "15" and the exponent 2.
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // to_chars writes a plus sign before the exponent, which from_chars does not accept, so it is
  // skipped; a minus is left for it to read.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  // The value is 0.digits × 10^(exp+1).
  const int point = exp + 1;
  // Values below 1: 1.23e-03 has digits 123 and point -2, so two zeros follow "0." and the result
  // is 0.00123.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // The point lies at or past the last digit: 1.5e+02 has digits 15 and point 3, so one zero is
    // added, giving 150.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // The point falls among the digits: 1.2345e+01 has point 2, giving 12.345.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Makes bytes readable without losing any: 61 FF 0A becomes `a\xff\n`. Backslashes are doubled, so
// the literal text \xff comes out as `\\xff` and cannot be mistaken for an escaped byte.
std::string escape_binary_text(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  auto escape_byte = [&out](unsigned char b) {
    // The array has no terminating zero, so append is given its length.
    const char e[4] = {'\\', 'x', hex[b >> 4], hex[b & 0xF]};
    out.append(e, 4);
  };
  // Valid stretches are copied as they are but for backslashes and control bytes (which never
  // occur inside a multi-byte sequence); each fault's bytes are escaped one by one. Every
  // stretch is validated once, so the whole costs one pass however many faults there are.
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::string_view rest = bytes.substr(at);
    auto checked = core::validate_utf8(rest);
    // The length of the valid stretch at the front, which is all that remains when the check
    // succeeds.
    const std::size_t valid = checked ? rest.size() : checked.error().valid_up_to();
    for (std::size_t i = 0; i < valid; ++i) {
      const auto c = static_cast<unsigned char>(rest[i]);
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // A byte of 0x80 or above belongs to a checked sequence here and is copied, which keeps
          // the character whole.
          if (c < 0x20 || c == 0x7F)
            escape_byte(c);
          else
            out += static_cast<char>(c);
      }
    }
    at += valid;
    if (checked) break;
    // With no error length, all the remaining bytes are at fault, as when the input ends inside a
    // character: 61 E2 82 has one valid byte, so two are escaped, giving `a\xe2\x82`.
    const std::size_t bad = checked.error().error_len().value_or(rest.size() - valid);
    for (std::size_t i = 0; i < bad; ++i) escape_byte(static_cast<unsigned char>(bytes[at + i]));
    at += bad;
  }
  return out;
}

// Consumes a parsed reply and builds the console's value from it, recursing into containers with
// the same `blobs` choice. Text in the result has been made displayable here, so the notation and
// shaping steps need not look at raw bytes again.
RawValue raw_value_from_reply(redis::Reply r, BlobText blobs) {
  using redis::ReplyKind;
  RawValue v;
  auto text_of = [blobs](std::string_view bytes) {
    // Escaping applies only to a string that is not valid UTF-8 as a whole. The valid text `a\b`
    // keeps its single backslash, but with a byte FF after it the result is `a\\b\xff`.
    if (blobs == BlobText::Escaped && !core::is_valid_utf8(bytes)) return escape_binary_text(bytes);
    return core::decode_utf8_lossy(bytes);
  };
  // Moves the elements out of `from`, so each reply vector can be converted only once.
  auto convert_all = [blobs](std::vector<redis::Reply>& from) {
    std::vector<RawValue> out;
    out.reserve(from.size());
    for (auto& e : from) out.push_back(raw_value_from_reply(std::move(e), blobs));
    return out;
  };
  auto convert_pairs = [blobs](std::vector<redis::Reply>& from) {
    std::vector<std::pair<RawValue, RawValue>> out;
    out.reserve(from.size() / 2);
    // Keys and values alternate in one flat vector. The bound i + 1 leaves out a last element
    // without a partner: three elements give one pair.
    for (std::size_t i = 0; i + 1 < from.size(); i += 2)
      out.emplace_back(raw_value_from_reply(std::move(from[i]), blobs), raw_value_from_reply(std::move(from[i + 1]), blobs));
    return out;
  };
  switch (r.kind) {
    case ReplyKind::Null: v.kind = RawKind::Nil; break;
    case ReplyKind::Integer:
      v.kind = RawKind::Int;
      v.integer = r.integer;
      break;
    case ReplyKind::BlobString:
      v.kind = RawKind::String;
      v.text = text_of(r.text);
      break;
    case ReplyKind::SimpleString:
      // This applies to the simple string alone; a blob string with the same two letters stays a
      // String.
      if (r.text == "OK") {
        v.kind = RawKind::Ok;
      } else {
        v.kind = RawKind::String;
        v.text = core::decode_utf8_lossy(r.text);
      }
      break;
    case ReplyKind::Array:
      v.kind = RawKind::List;
      v.items = convert_all(r.elements);
      break;
    case ReplyKind::Set:
      v.kind = RawKind::Set;
      v.items = convert_all(r.elements);
      break;
    case ReplyKind::Map:
      v.kind = RawKind::Map;
      v.pairs = convert_pairs(r.elements);
      break;
    case ReplyKind::Attribute:
      v.kind = RawKind::Attribute;
      // The annotated value comes from `elements`, its metadata from `attributes`; the two must
      // not be mixed.
      v.items = convert_all(r.elements);
      v.pairs = convert_pairs(r.attributes);
      break;
    case ReplyKind::Double:
      v.kind = RawKind::Double;
      v.number = r.number;
      break;
    case ReplyKind::Boolean:
      v.kind = RawKind::Boolean;
      v.boolean = r.boolean;
      break;
    case ReplyKind::Verbatim:
      v.kind = RawKind::VerbatimString;
      v.format = core::decode_utf8_lossy(r.format);
      v.text = text_of(r.text);
      break;
    case ReplyKind::BigNumber:
      v.kind = RawKind::BigNumber;
      // Kept as text because a big number may not fit a 64-bit integer.
      v.text = r.text;
      break;
    case ReplyKind::Push:
      v.kind = RawKind::Push;
      // The first element names the kind of push. It is removed after being read, so `items` holds
      // the payload alone; an empty push leaves the kind empty.
      if (!r.elements.empty()) {
        v.text = core::decode_utf8_lossy(r.elements.front().text);
        r.elements.erase(r.elements.begin());
      }
      v.items = convert_all(r.elements);
      break;
    case ReplyKind::SimpleError:
    case ReplyKind::BlobError:
      v.kind = RawKind::ServerError;
      // Decoded first, because quote() expects valid UTF-8. The finished wording is stored, so
      // later steps treat both error kinds as one text.
      v.text = server_error_text(core::decode_utf8_lossy(r.text));
      break;
  }
  return v;
}

// Starts at indentation 0 with no level held. A value nested too deeply yields the fixed sentence
// below instead of a partial text.
std::string raw_value_notation(const RawValue& value) {
  Notation n;
  n.value(value, 0);
  if (n.failed) return "Failed to serialize RawValue: ExceededRecursionLimit";
  // A member of a local is not moved implicitly on return; without std::move the whole text would
  // be copied.
  return std::move(n.out);
}

// Gives the text of a single value without quotes or a type name. Kinds with no case here,
// containers among them, are refused with their notation in the message.
Result<std::string, KvError> raw_value_text(const RawValue& v) {
  switch (v.kind) {
    case RawKind::Int: return std::to_string(v.integer);
    case RawKind::Double: return double_text(v.number);
    case RawKind::String:
    case RawKind::BigNumber: return v.text;
    case RawKind::Boolean: return std::string(v.boolean ? "true" : "false");
    // An element that is nil (MGET of a missing key) is a value like any other.
    case RawKind::Nil: return std::string("(NIL)");
    default: return Unexpected(KvError::message(invalid_subtype(v)));
  }
}

// Appends the values depth first, which loses the nesting: [1, [2, 3]] gives 1, 2, 3, a map gives
// key, value, key, value, and an empty inner list adds nothing. On failure `out` keeps what was
// already appended, so the caller must discard it.
Result<void, KvError> flatten_raw_value(const RawValue& v, std::vector<std::string>& out) {
  switch (v.kind) {
    case RawKind::List:
      for (const auto& e : v.items)
        if (auto r = flatten_raw_value(e, out); !r) return r;
      return {};
    case RawKind::Map:
      for (const auto& [k, val] : v.pairs) {
        if (auto r = flatten_raw_value(k, out); !r) return r;
        if (auto r = flatten_raw_value(val, out); !r) return r;
      }
      return {};
    // A Set lands here too, so one nested in a list or map is refused, not flattened.
    default: {
      auto text = raw_value_text(v);
      if (!text) return Unexpected(std::move(text.error()));
      out.push_back(std::move(*text));
      return {};
    }
  }
}

// Chooses the form the console shows: one text, a list of lines, or two-column entries. The first
// element that cannot be shown fails the whole reply, so no partial result gets out.
Result<RedisReplyValue, KvError> redis_render_reply(RawValue v) {
  // Collects into its own vector, so lines gathered before a failure are dropped with it.
  auto lines_of = [](const RawValue& e) -> Result<std::vector<std::string>, KvError> {
    std::vector<std::string> out;
    if (auto r = flatten_raw_value(e, out); !r) return Unexpected(std::move(r.error()));
    return out;
  };
  auto as_list = [](std::vector<std::string> l) { return RedisReplyValue(ReplyList{std::move(l)}); };
  switch (v.kind) {
    case RawKind::Nil: return RedisReplyValue(ReplyText{"(NIL)"});
    case RawKind::Int:
    case RawKind::Double:
    case RawKind::String:
    case RawKind::BigNumber:
    case RawKind::Boolean: {
      auto t = raw_value_text(v);
      if (!t) return Unexpected(std::move(t.error()));
      return RedisReplyValue(ReplyText{std::move(*t)});
    }
    case RawKind::List: {
      // The marker is for an empty outermost list. A list holding one empty list passes this test
      // and flattens to no lines.
      if (v.items.empty()) return RedisReplyValue(ReplyText{"(EMPTY ARRAY)"});
      auto l = lines_of(v);
      if (!l) return Unexpected(std::move(l.error()));
      return as_list(std::move(*l));
    }
    case RawKind::Set: {
      if (v.items.empty()) return RedisReplyValue(ReplyText{"(EMPTY SET)"});
      std::vector<std::string> out;
      // Members must be single values: unlike a list, a set is not flattened, so a nested
      // container fails here.
      for (const auto& e : v.items) {
        auto t = raw_value_text(e);
        if (!t) return Unexpected(std::move(t.error()));
        out.push_back(std::move(*t));
      }
      return as_list(std::move(out));
    }
    case RawKind::Map: {
      if (v.pairs.empty()) return RedisReplyValue(ReplyText{"(EMPTY MAP)"});
      std::vector<RedisEntry> out;
      for (const auto& [k, val] : v.pairs) {
        // A key must be a single value, while the map's value may be nested and is flattened to
        // lines: a key `a` with [1, 2] becomes the entry `a` with "1" and "2" on separate lines.
        auto key = raw_value_text(k);
        if (!key) return Unexpected(std::move(key.error()));
        auto lines = lines_of(val);
        if (!lines) return Unexpected(std::move(lines.error()));
        std::string joined;
        for (std::size_t i = 0; i < lines->size(); ++i) {
          // Breaks go between lines only, so one line stays unchanged and an empty inner list
          // gives an empty text.
          if (i) joined += '\n';
          joined += (*lines)[i];
        }
        out.push_back({std::move(*key), std::move(joined)});
      }
      return RedisReplyValue(ReplyMap{std::move(out)});
    }
    case RawKind::Attribute: {
      std::vector<RedisEntry> out;
      auto data = raw_value_text(v.items.front());
      if (!data) return Unexpected(std::move(data.error()));
      // The annotated value takes the first row with an empty second column; its attributes follow
      // as further rows.
      out.push_back({std::move(*data), ""});
      if (v.pairs.empty()) out.push_back({"(EMPTY ATTRIBUTES)", ""});
      for (const auto& [k, val] : v.pairs) {
        auto key = raw_value_text(k);
        if (!key) return Unexpected(std::move(key.error()));
        // Attribute values must be single values; they are not flattened as a map's values are.
        auto value = raw_value_text(val);
        if (!value) return Unexpected(std::move(value.error()));
        out.push_back({std::move(*key), std::move(*value)});
      }
      return RedisReplyValue(ReplyMap{std::move(out)});
    }
    case RawKind::VerbatimString: return as_list({v.format, v.text});
    case RawKind::Push: {
      // The kind comes first, so even a push without a payload shows two lines: its kind and the
      // marker.
      std::vector<std::string> out{v.text};
      if (v.items.empty()) out.push_back("(EMPTY PUSH)");
      for (const auto& e : v.items) {
        auto t = raw_value_text(e);
        if (!t) return Unexpected(std::move(t.error()));
        out.push_back(std::move(*t));
      }
      return as_list(std::move(out));
    }
    // An error reply becomes a failure, so callers handle it on the same path as a value that
    // cannot be shown.
    case RawKind::ServerError: return Unexpected(KvError::message(v.text));
    case RawKind::Ok: break;
  }
  return Unexpected(KvError::message(invalid_subtype(v)));
}

}  // namespace tessalune::kvdb

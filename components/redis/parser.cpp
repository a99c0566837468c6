// The RESP3 reader: one small function per type byte, a stack of open aggregates.
#include "redis/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tessalune::redis {

namespace {

using Fail = Unexpected<std::string>;

// A decimal integer of a header line, the whole line or nothing.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  std::int64_t v = 0;
  // front() on an empty view is undefined, so the empty line leaves first, as none rather than 0.
  if (s.empty()) return std::nullopt;
  // from_chars accepts a leading minus but no plus, so "+12" loses its plus here.
  if (s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first byte it cannot use: in "12x" the end sits on the x and the line
  // is refused. A value outside 64 bits sets ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view s) {
  if (s == "inf" || s == "+inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  if (s == "nan" || s == "-nan") return std::nan("");
  double v = 0;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A value too large for a double, such as 1e999, sets ec and is refused too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_big_number(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  // A lone sign leaves an empty view, which all_of would accept, hence the separate test.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string printable(char c) {
  // char may be signed, and a byte like 0xff would then turn negative and print wrongly as hex.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", u);
}

}  // namespace

void RespParser::feed(std::string_view bytes) { buffer_.append(bytes); }

void RespParser::compact() {
  // Drop what has been read once it is most of the buffer, so a long stream stays small.
  if (pos_ > 0 && (pos_ == buffer_.size() || pos_ > buffer_.size() / 2)) {
    // Erasing moves the unread tail, so it waits until the tail is shorter than what is dropped:
    // of 100 bytes, a pos_ of 60 moves 40, while a pos_ of 40 moves nothing yet.
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
}

// Closing one aggregate may close the one around it, so the loop climbs the stack: in "*1 *1 :7"
// the integer fills the inner array, which in turn fills the outer. None means that an open
// aggregate still waits for elements.
std::optional<Reply> RespParser::complete(Reply reply) {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    top.reply.elements.push_back(std::move(reply));
    if (--top.remaining > 0) return std::nullopt;
    // The reply must leave the frame before pop_back destroys it; `top` dangles after that.
    reply = std::move(top.reply);
    stack_.pop_back();
    if (reply.kind == ReplyKind::Attribute) {
      // The attribute's pairs came first; the last element is the reply they annotate.
      Reply data = std::move(reply.elements.back());
      // One pair and its reply arrive as [key, value, data]; they leave as attributes [key, value]
      // and elements [data], and count as a single element of the parent.
      reply.elements.pop_back();
      reply.attributes = std::move(reply.elements);
      reply.elements.clear();
      reply.elements.push_back(std::move(data));
    }
  }
  return reply;
}

// False means more bytes are needed and leaves pos_ and the stack untouched, so a later call reads
// the same element again from its type byte.
Result<bool, std::string> RespParser::read_element(std::optional<Reply>& out) {
  const std::string_view rest(buffer_.data() + pos_, buffer_.size() - pos_);
  const std::size_t eol = rest.find("\r\n");
  if (eol == std::string_view::npos) {
    if (rest.size() > max_line) return Fail(fmt::format("a header line is longer than {} bytes", max_line));
    return false;
  }
  if (eol > max_line) return Fail(fmt::format("a header line is longer than {} bytes", max_line));
  const char type = rest[0];
  // With eol 0, eol - 1 would wrap to a huge length; the empty line itself is refused just below.
  const std::string_view line = rest.substr(1, eol == 0 ? 0 : eol - 1);
  if (eol == 0) return Fail("a reply line is empty");
  // Counts the bytes of this element and reaches pos_ once the element is accepted: for "$3 foo"
  // it is 4 after the header and 9 after the body.
  std::size_t used = eol + 2;
  Reply r;
  switch (type) {
    case '+':  // simple string: the line itself
      r.kind = ReplyKind::SimpleString;
      r.text = line;
      break;
    case '-':  // simple error: the whole error line, code first
      r.kind = ReplyKind::SimpleError;
      r.text = line;
      break;
    case ':': {  // integer, signed 64-bit
      auto v = parse_integer(line);
      if (!v) return Fail(fmt::format("integer reply {:?} is not a number", std::string(line)));
      r.kind = ReplyKind::Integer;
      r.integer = *v;
      break;
    }
    case ',': {  // double, with inf, -inf and nan spelled out
      auto v = parse_double(line);
      if (!v) return Fail(fmt::format("double reply {:?} is not a number", std::string(line)));
      r.kind = ReplyKind::Double;
      r.number = *v;
      break;
    }
    case '#':  // boolean: t or f
      if (line != "t" && line != "f") return Fail(fmt::format("boolean reply {:?} is neither t nor f", std::string(line)));
      r.kind = ReplyKind::Boolean;
      r.boolean = line == "t";
      break;
    case '(':  // big number: decimal digits with an optional sign
      if (!is_big_number(line)) return Fail(fmt::format("big number reply {:?} is not a number", std::string(line)));
      r.kind = ReplyKind::BigNumber;
      // The check above has refused an empty line, so front() has a byte to look at. "+12" is
      // stored as "12".
      r.text = line.front() == '+' ? line.substr(1) : line;
      break;
    case '_':  // null
      if (!line.empty()) return Fail("a null reply carries text");
      r.kind = ReplyKind::Null;
      break;
    case '$':
    case '!':
    case '=': {  // blob string, blob error, verbatim string: a length, then that many bytes and CR LF
      auto n = parse_integer(line);
      if (!n || *n < -1) return Fail(fmt::format("blob length {:?} is not a length", std::string(line)));
      if (*n == -1) {
        if (type != '$') return Fail("only a blob string may be null");
        r.kind = ReplyKind::Null;
        break;
      }
      const auto len = static_cast<std::size_t>(*n);
      if (len > max_blob) return Fail(fmt::format("blob length {} exceeds the limit of {}", len, max_blob));
      // `used` is at most rest.size(), so the subtraction cannot wrap, and the limit on len keeps
      // len + 2 from overflowing.
      if (rest.size() - used < len + 2) return false;
      // The end is found by length and not by searching, so the body may itself contain CR LF.
      if (rest.substr(used + len, 2) != "\r\n") return Fail("a blob does not end with CR LF");
      const std::string_view body = rest.substr(used, len);
      used += len + 2;
      if (type == '=') {
        // The length test comes first because body[3] needs four bytes. "mkd:# hi" splits into
        // format "mkd" and text "# hi".
        if (len < 4 || body[3] != ':') return Fail("a verbatim string has no format prefix");
        r.kind = ReplyKind::Verbatim;
        r.format = body.substr(0, 3);
        r.text = body.substr(4);
      } else {
        r.kind = type == '$' ? ReplyKind::BlobString : ReplyKind::BlobError;
        r.text = body;
      }
      break;
    }
    case '*':
    case '~':
    case '%':
    case '|':
    case '>': {  // aggregates: a count of elements (of pairs for map and attribute)
      auto n = parse_integer(line);
      if (!n || *n < -1) return Fail(fmt::format("aggregate count {:?} is not a count", std::string(line)));
      if (*n == -1) {
        if (type != '*') return Fail("only an array may be null");
        r.kind = ReplyKind::Null;
        break;
      }
      if (*n > max_count) return Fail(fmt::format("aggregate count {} exceeds the limit of {}", *n, max_count));
      static constexpr ReplyKind kinds[] = {ReplyKind::Array, ReplyKind::Set, ReplyKind::Map, ReplyKind::Attribute,
                                            ReplyKind::Push};
      const std::string_view types = "*~%|>";
      // The order of `types` and `kinds` must match. The case labels admit just these five bytes,
      // so find() succeeds.
      r.kind = kinds[types.find(type)];
      std::int64_t count = *n;
      if (type == '%' || type == '|') count *= 2;
      if (type == '|') count += 1;  // the annotated reply follows the pairs
      // This branch returns early and must advance pos_ itself; the header is then not read again
      // while its elements arrive.
      pos_ += used;
      // An empty aggregate is already whole. Keeping it off the stack means a frame starts with at
      // least one element to wait for, which the countdown in complete() relies on.
      if (count == 0) {
        out = std::move(r);
        return true;
      }
      if (stack_.size() >= max_depth) return Fail(fmt::format("replies nest deeper than {} levels", max_depth));
      // Reserve only what the buffered bytes could hold (an element takes at least 3 bytes).
      r.elements.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(rest.size() / 3) + 1)));
      stack_.push_back(Frame{std::move(r), count});
      return true;
    }
    default: return Fail(fmt::format("unknown reply type byte {}", printable(type)));
  }
  pos_ += used;
  out = std::move(r);
  return true;
}

// Hands out one reply per call and leaves the rest buffered, so callers repeat it until it answers
// none.
Result<std::optional<Reply>, std::string> RespParser::next() {
  if (failed_) return Fail(*failed_);
  for (;;) {
    if (pos_ == buffer_.size()) {
      compact();
      return std::optional<Reply>();
    }
    std::optional<Reply> element;
    auto progressed = read_element(element);
    if (!progressed) {
      failed_ = progressed.error();
      return Fail(*failed_);
    }
    if (!*progressed) {
      compact();
      return std::optional<Reply>();
    }
    if (!element) continue;  // an aggregate opened
    // No value here means the element went into an aggregate that is still open, so reading goes
    // on.
    if (auto whole = complete(std::move(*element))) {
      compact();
      return whole;
    }
  }
}

// Appends to `out`, so several commands can share one buffer. Lengths are in bytes, which lets an
// argument hold CR LF or be empty.
void encode_command(std::string& out, const std::vector<std::string>& args) {
  out += fmt::format("*{}\r\n", args.size());
  for (const auto& a : args) {
    out += fmt::format("${}\r\n", a.size());
    out += a;
    out += "\r\n";
  }
}

// Recurses through nested replies. A map prints its flat list, so one pair reads map[key, value].
std::string debug_render(const Reply& r) {
  auto list = [](const std::vector<Reply>& items) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) s += ", ";
      s += debug_render(items[i]);
    }
    return s;
  };
  switch (r.kind) {
    case ReplyKind::SimpleString: return fmt::format("status({:?})", r.text);
    case ReplyKind::SimpleError: return fmt::format("error({:?})", r.text);
    case ReplyKind::Integer: return fmt::format("int({})", r.integer);
    case ReplyKind::BlobString: return fmt::format("blob({:?})", r.text);
    case ReplyKind::BlobError: return fmt::format("bloberror({:?})", r.text);
    case ReplyKind::Null: return "null";
    case ReplyKind::Double: return fmt::format("double({})", r.number);
    case ReplyKind::Boolean: return r.boolean ? "true" : "false";
    case ReplyKind::BigNumber: return fmt::format("big({})", r.text);
    case ReplyKind::Verbatim: return fmt::format("verbatim({}, {:?})", r.format, r.text);
    case ReplyKind::Array: return "array[" + list(r.elements) + "]";
    case ReplyKind::Set: return "set[" + list(r.elements) + "]";
    case ReplyKind::Map: return "map[" + list(r.elements) + "]";
    case ReplyKind::Attribute: return "attribute[" + list(r.attributes) + "](" + list(r.elements) + ")";
    case ReplyKind::Push: return "push[" + list(r.elements) + "]";
  }
  return "?";
}

}  // namespace tessalune::redis

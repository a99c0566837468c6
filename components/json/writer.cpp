/*
 * Writes JSON tokens straight into a string and places the commas from a stack holding one state
 * per open container. Values, and the opening of a container, first go through element(), which
 * settles the comma against the enclosing array; in an object, key() does that instead. Calls must
 * nest properly, with a key before each member's value, as none of this is checked.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/number.hpp"
#include "json/value.hpp"

namespace tessalune::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // run marks the first byte not yet copied, so plain stretches go out in one append. For a"b the
  // quote at index 1 flushes a, run becomes 2, and the final append writes b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, since with a signed char UTF-8 bytes from 0x80 up would compare below 0x20 and be
    // escaped.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::element() {
  if (open_.empty()) return;
  auto& state = open_.back();
  // The object states fall through without a comma, because key() has already written it.
  if (state == array_used)
    out_ += ',';
  else if (state == array_empty)
    state = array_used;
}

void Writer::null() {
  element();
  out_ += "null";
}
void Writer::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}
void Writer::u64(std::uint64_t u) {
  element();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}
void Writer::i64(std::int64_t i) {
  element();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}
void Writer::f64(double d) {
  element();
  if (!std::isfinite(d))
    out_ += "null";
  else
    core::append_float(out_, d);
}
void Writer::f32(float f) {
  element();
  if (!std::isfinite(f))
    out_ += "null";
  else
    core::append_float32(out_, f);
}
void Writer::string(std::string_view s) {
  element();
  append_escaped(out_, s);
}
void Writer::value(const Value& v) {
  element();
  write_value(out_, v);
}
void Writer::begin_object() {
  element();
  out_ += '{';
  // Pushed only after element() has dealt with the parent; popping later uncovers the parent
  // already marked as used.
  open_.push_back(object_empty);
}
void Writer::key(std::string_view k) {
  auto& state = open_.back();
  if (state == object_used) out_ += ',';
  state = object_used;
  append_escaped(out_, k);
  out_ += ':';
}
void Writer::end_object() {
  open_.pop_back();
  out_ += '}';
}
void Writer::begin_array() {
  element();
  out_ += '[';
  open_.push_back(array_empty);
}
void Writer::end_array() {
  open_.pop_back();
  out_ += ']';
}

void write_key_value_list(Writer& w, TextPairs pairs) {
  w.begin_array();
  for (const auto& [key, value] : pairs) {
    w.begin_object();
    w.key("key");
    w.string(key);
    w.key("value");
    w.string(value);
    w.end_object();
  }
  w.end_array();
}

void write_pairs_object(Writer& w, TextPairs pairs) {
  w.begin_object();
  for (const auto& [key, value] : pairs) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
}

}  // namespace tessalune::json

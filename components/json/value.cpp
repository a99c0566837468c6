/*
 * Backs the JSON value type: lookup, equality, parsing, normalizing, compact and indented output,
 * and the wording that names a found value. Both parse entry points share one path through a
 * TextCursor and differ only in whether members come out sorted. Output walks the tree recursively
 * and appends to the caller's string; the indented form hands scalars to the compact one. Lookup
 * by name depends on the sorted order that parse_value or normalize sets up.
 */
#include "json/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/number.hpp"
#include "json/source.hpp"
#include "json/text_cursor.hpp"
#include "json/writer.hpp"

namespace tessalune::json {

// Needs members in ascending name order, so on a content tree it can miss a name that is there.
// lower_bound stops at the first name not less than key: looking for "b" among "a" and "c" lands
// on "c", and the equality test then gives null.
const Value* Value::find(std::string_view key) const {
  if (type() != Type::object) return nullptr;
  const auto& obj = as_object();
  auto it = std::lower_bound(obj.begin(), obj.end(), key,
                             [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
  if (it == obj.end() || it->key != key) return nullptr;
  return &it->value;
}

// Compares the kind as well as the content: u64 1 and f64 1.0 are unequal, and objects match only
// with equal members in the same order.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }
bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }

namespace {

Result<Value, ReadError> parse(std::string_view text, bool sorted) {
  ReadError error;
  detail::TextCursor cur(text, error);
  Value out;
  // The cursor holds error by reference; finish runs only once parse_tree has succeeded, so a
  // failed parse is reported as it stands.
  if (!cur.parse_tree(out, sorted) || !cur.finish()) return Unexpected<ReadError>(std::move(error));
  return out;
}

void append_integer(std::string& out, auto n) {
  // The longest 64-bit integers, 18446744073709551615 and -9223372036854775808, take 20
  // characters, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// indent is the space count before the closing bracket; children get two more. The opening bracket
// goes where the output stands, so a nested container starts right after its key.
void pretty(std::string& out, const Value& v, std::size_t indent) {
  switch (v.type()) {
    case Type::array: {
      const auto& a = v.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < a.size(); ++i) {
        out.append(indent + 2, ' ');
        pretty(out, a[i], indent + 2);
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += ']';
      return;
    }
    case Type::object: {
      const auto& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < o.size(); ++i) {
        out.append(indent + 2, ' ');
        append_escaped(out, o[i].key);
        out += ": ";
        pretty(out, o[i].value, indent + 2);
        out += i + 1 < o.size() ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += '}';
      return;
    }
    default: write_value(out, v);
  }
}

}  // namespace

Result<Value, ReadError> parse_value(std::string_view text) { return parse(text, true); }
Result<Content, ReadError> parse_content(std::string_view text) { return parse(text, false); }

void normalize(Value& v) {
  if (v.type() == Type::array) {
    for (auto& e : v.as_array()) normalize(e);
  } else if (v.type() == Type::object) {
    auto& o = v.as_object();
    // Works from the leaves up; a repeated member that sort_members then drops has been normalized
    // too.
    for (auto& m : o) normalize(m.value);
    detail::sort_members(o);
  }
}

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::null: out += "null"; return;
    case Type::boolean: out += v.as_bool() ? "true" : "false"; return;
    case Type::u64: append_integer(out, v.as_u64()); return;
    case Type::i64: append_integer(out, v.as_i64()); return;
    case Type::f64:
      if (std::isfinite(v.as_f64()))
        core::append_float(out, v.as_f64());
      else
        out += "null";
      return;
    case Type::string: append_escaped(out, v.as_string()); return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& m : v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_escaped(out, m.key);
        out += ':';
        write_value(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

std::string to_text(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

void write_value_pretty(std::string& out, const Value& v) { pretty(out, v, 0); }

std::string found_text(const Token& t) {
  std::string out;
  switch (t.type) {
    case Type::null: return "null";
    case Type::boolean: return t.b ? "boolean `true`" : "boolean `false`";
    case Type::u64:
      out = "integer `";
      append_integer(out, t.u);
      out += '`';
      return out;
    case Type::i64:
      out = "integer `";
      append_integer(out, t.i);
      out += '`';
      return out;
    case Type::f64:
      out = "floating point `";
      core::append_float(out, t.d);
      out += '`';
      return out;
    case Type::string:
      out = "string ";
      append_escaped(out, t.s);
      return out;
    case Type::array: return "sequence";
    case Type::object: return "map";
  }
  return out;
}

// Copies the scalar into a token so that both overloads share one wording; arrays and objects need
// only the type.
std::string found_text(const Value& v) {
  Token t;
  t.type = v.type();
  switch (v.type()) {
    case Type::boolean: t.b = v.as_bool(); break;
    case Type::u64: t.u = v.as_u64(); break;
    case Type::i64: t.i = v.as_i64(); break;
    case Type::f64: t.d = v.as_f64(); break;
    case Type::string: t.s = v.as_string(); break;
    default: break;
  }
  return found_text(t);
}

}  // namespace tessalune::json

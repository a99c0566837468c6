#pragma once
// JSON trees. One node type serves two trees with different object invariants:
//
// | tree          | made by          | object members                          | repeated names   |
// |---------------|------------------|-----------------------------------------|------------------|
// | value tree    | parse_value      | ascending byte order of the names       | last one kept    |
// | content tree  | parse_content    | order of the text                       | all kept         |
//
// Numbers fall in three classes: u64 (an integer without fraction or exponent that is not
// negative), i64 (such an integer that is negative) and f64 (any other number, and integers
// beyond 64 bits). Value trees carry command arguments; content trees carry a tagged enum's
// content met before its tag (buffered content), read later by the same rules.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"

namespace tessalune::json {

enum class Type : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::uint64_t u) : data_(u) {}
  Value(std::int64_t i) {
    if (i >= 0)
      data_ = static_cast<std::uint64_t>(i);
    else
      data_ = i;
  }
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  [[nodiscard]] Type type() const { return static_cast<Type>(data_.index()); }
  [[nodiscard]] bool is_null() const { return type() == Type::null; }
  [[nodiscard]] bool as_bool() const { return std::get<bool>(data_); }
  [[nodiscard]] std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] double as_f64() const { return std::get<double>(data_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(data_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(data_); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(data_); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(data_); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(data_); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(data_); }

  // In-place construction, for the parsers.
  std::string& make_string() { return data_.emplace<std::string>(); }
  Array& make_array() { return data_.emplace<Array>(); }
  Object& make_object() { return data_.emplace<Object>(); }

  // The member named `key` of an object of a value tree (binary search), or null when this is
  // no object or has no such member.
  [[nodiscard]] const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};
bool operator==(const Member& a, const Member& b);

using Content = Value;

// Nesting the reader accepts: at most 127 arrays and objects open at once; deeper input is
// refused with "recursion limit exceeded" rather than exhausting the stack.
inline constexpr int max_depth = 128;

// Parses one JSON text (only whitespace may follow the value) into a value tree.
[[nodiscard]] Result<Value, ReadError> parse_value(std::string_view text);
// Parses one JSON text into a content tree (member order and repeated names kept).
[[nodiscard]] Result<Content, ReadError> parse_content(std::string_view text);

// Turns a content tree into a value tree in place: members sorted by name, last one kept.
void normalize(Value& v);

// Compact JSON (no blank anywhere outside strings), objects in their stored order.
void write_value(std::string& out, const Value& v);
[[nodiscard]] std::string to_text(const Value& v);
// Indented JSON, two spaces per level, ": " between key and value; empty containers as {} / [].
void write_value_pretty(std::string& out, const Value& v);

// The text that names what was found instead of what was expected: "null", "boolean `true`",
// "integer `-1`", "floating point `80.0`", "string \"a\"", "sequence", "map".
[[nodiscard]] std::string found_text(const Value& v);

}  // namespace tessalune::json

#pragma once
// Compact JSON written straight into the caller's buffer, token by token; it never rewinds and
// cannot fail. A comma goes before every member and element but the first; nothing else is
// written between tokens.
//
// Text escapes: '"' and '\' by a backslash; U+0008 \b, U+0009 \t, U+000A \n, U+000C \f,
// U+000D \r; any other U+0000..U+001F as \u00xx in lower case. Everything else (the slash,
// U+007F, all non-ASCII) is copied as its UTF-8 bytes.
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalune::json {

class Value;

// Appends `s` as a JSON string with the escapes above.
void append_escaped(std::string& out, std::string_view s);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t u);
  void i64(std::int64_t i);
  void f64(double d);  // shared float layout; a value that is not finite is written as null
  void f32(float f);
  void string(std::string_view s);
  void value(const Value& v);  // a whole tree, compact

  void begin_object();
  void key(std::string_view k);  // the member's key and colon; its value follows
  void end_object();
  void begin_array();
  void end_array();

  [[nodiscard]] std::string& buffer() { return out_; }

 private:
  void element();  // the comma before an array element
  enum : std::uint8_t { object_empty, object_used, array_empty, array_used };
  std::string& out_;
  std::vector<std::uint8_t> open_;
};

using TextPairs = std::span<const std::pair<std::string, std::string>>;

// [{"key":k,"value":v},...] in list order.
void write_key_value_list(Writer& w, TextPairs pairs);
// {k:v,...} in list order (an empty list gives {}); a repeated key is written as often as it occurs.
void write_pairs_object(Writer& w, TextPairs pairs);

}  // namespace tessalune::json

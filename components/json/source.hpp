#pragma once
// The three input forms behind one set of primitive operations, so that each record reader is
// written once. Every operation returns false after recording the first error; the caller then
// returns false too, and the top-level reader hands back `error()`.
//
// Protocol: `next(t)` looks at the value at the cursor. A scalar is consumed and held in `t`; for
// an array or object only the type is set and nothing is consumed, so that a refusal points just
// before it, and `begin_object` / `begin_array` / `skip_value` / `buffer_value` follow.
//
// | form    | object members        | repeated names | surplus array elements                 | positions |
// |---------|-----------------------|----------------|----------------------------------------|-----------|
// | text    | order of the text     | refused        | "trailing characters"                  | yes       |
// | value   | ascending byte order  | cannot occur   | "invalid length L, expected fewer ..." | no        |
// | content | as buffered           | refused        | "invalid length L, expected N elements in sequence" | inherited |
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {

enum class Form : std::uint8_t { text, value, content };

// One scalar as met, or the type of a container.
struct Token {
  Type type = Type::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::string_view s;  // valid until the source's next operation
};

// "null", "boolean `true`", "integer `5`", "floating point `80.0`", "string \"a\"", "sequence", "map".
[[nodiscard]] std::string found_text(const Token& t);

// Walking state of one object or array; owned by the caller, opaque to it.
struct ObjectIter {
  const Value* node = nullptr;
  std::size_t index = 0;
  bool first = true;
  bool ended = false;
  bool comma_taken = false;
};
struct ArrayIter {
  const Value* node = nullptr;
  std::size_t index = 0;
  bool first = true;
  bool ended = false;
};

struct EnumDesc;

class Source {
 public:
  explicit Source(Form form) : form_(form) {}
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  [[nodiscard]] Form form() const { return form_; }
  [[nodiscard]] const ReadError& error() const { return error_; }

  virtual bool next(Token& t) = 0;
  // Objects: begin after next() said object; next_key gives has=false at the end.
  virtual bool begin_object(ObjectIter& it) = 0;
  virtual bool next_key(ObjectIter& it, bool& has, std::string_view& key) = 0;
  // Moves to the value of the key just given (reads the colon in text).
  virtual bool enter_value(ObjectIter& it) = 0;
  // Text only: takes the "," or "}" after a member's value before the caller goes on, so that an
  // error raised meanwhile points after that value. A no-op elsewhere.
  virtual bool settle(ObjectIter& it) = 0;
  // Arrays: next_element gives has=false at the closing bracket.
  virtual bool begin_array(ArrayIter& it) = 0;
  virtual bool next_element(ArrayIter& it, bool& has) = 0;
  // After `count` elements were read: refuses any further element with the form's text.
  virtual bool end_array(ArrayIter& it, std::size_t count) = 0;
  // Skips the value at the cursor (well-formed in text, exempt from the depth limit).
  virtual bool skip_value() = 0;
  // Keeps the value at the cursor as content: parsed into `storage` (text) or pointed at (trees).
  virtual bool buffer_value(Value& storage, const Value*& out) = 0;
  // Reads a name (string, or single-key object with a null value) whose head next() gave, and
  // matches it.
  virtual bool read_name(const Token& head, const EnumDesc& e, std::size_t& variant) = 0;

  // Raise an error at the current point; always false.
  virtual bool fail(std::string message) = 0;
  bool fail_type(const Token& t, std::string_view expected);
  bool adopt(const ReadError& e) {
    error_ = e;
    return false;
  }
  // Where errors of content buffered here now would point (line 0: nowhere).
  virtual void origin(std::uint32_t& line, std::uint32_t& column) const = 0;

 protected:
  ReadError error_;

 private:
  Form form_;
};

// Matches a name against an enum's accepted names (aliases and catch-all included), or fails
// with the unknown-variant text.
bool match_name(Source& src, const EnumDesc& e, std::string_view name, std::size_t& variant);

}  // namespace tessalune::json

#pragma once
// The JSON text tokenizer under every text reader (internal to this component).
//
// | state        | meaning                                                                 |
// |--------------|-------------------------------------------------------------------------|
// | pos          | index of the next unread byte                                           |
// | depth        | nesting levels left; starts at max_depth for each top-level read        |
// | scratch      | receives a string whose escapes had to be decoded                       |
// | token_start  | index of the first byte of the last scalar read (for "expected value")  |
//
// Positions: a syntax error points at the offending byte (at the end of the input, the last
// byte); every other error at the last byte consumed. Line = 1 + line feeds before the point;
// column = bytes from the start of that line up to and including the point.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/source.hpp"
#include "json/value.hpp"

namespace tessalune::json::detail {

class TextCursor {
 public:
  TextCursor(std::string_view text, ReadError& error) : s_(text.data()), n_(text.size()), error_(error) {}

  void skip_ws() {
    while (pos_ < n_ && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
  }
  [[nodiscard]] bool at_end() const { return pos_ >= n_; }
  [[nodiscard]] char peek() const { return s_[pos_]; }
  void bump() { ++pos_; }
  [[nodiscard]] std::size_t pos() const { return pos_; }
  [[nodiscard]] std::size_t token_start() const { return token_start_; }

  // Errors; each returns false.
  bool syntax_at(Syntax s, std::size_t index);
  bool syntax_here(Syntax s) { return pos_ >= n_ ? syntax_eof(s) : syntax_at(s, pos_); }
  bool syntax_eof(Syntax s);
  bool fail_last(std::string message);  // at the last byte consumed
  void last_position(std::uint32_t& line, std::uint32_t& column) const;

  bool enter() {
    if (--depth_ == 0) {
      ++depth_;
      return syntax_here(Syntax::recursion_limit);
    }
    return true;
  }
  void leave() { ++depth_; }

  // At an opening quote: reads the string; `out` stays valid until the next string. A string
  // with escapes is decoded into `into` when given (else into scratch).
  bool parse_string(std::string_view& out, std::string* into = nullptr);
  // After whitespace: a scalar is consumed into t; for '[' and '{' only t.type is set.
  bool scalar(Token& t);
  // Skips one complete value, checking it, without the depth limit and without recursion.
  bool skip();
  // Parses one value into a tree; `sorted` makes a value tree, else a content tree.
  bool parse_tree(Value& out, bool sorted);
  // After the top-level value: only whitespace may follow.
  bool finish();

 private:
  bool parse_number(Token& t);
  bool parse_literal(std::string_view word);
  bool decode_escaped(std::size_t start, std::string_view& out, std::string& buf);
  bool check_utf8();
  void position(std::ptrdiff_t index, std::uint32_t& line, std::uint32_t& column) const;

  const char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  std::size_t token_start_ = 0;
  int depth_ = max_depth;
  std::string scratch_;
  // Per nesting level, the members of the object being read there: kept across objects so
  // that each finished object is allocated once, at its exact size, already in its order.
  std::vector<std::vector<Member>> members_;
  ReadError& error_;
};

// Sorts an object's members by name and keeps the last of each repeated name.
void sort_members(Value::Object& members);
// Moves `from` into `to` (empty) in ascending name order, keeping the last of each repeated name.
void move_sorted(std::vector<Member>& from, Value::Object& to);

}  // namespace tessalune::json::detail

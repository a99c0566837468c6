/*
 * Declares the two walkers behind the three forms: one owns a tokenizer over a text view, the
 * other holds a bare pointer into a tree that it does not own. Both are driven through the base
 * class and leave their errors in its error_. The tree walker serves value trees and buffered
 * content alike, told apart by the form it is given.
 */
#pragma once
// The concrete input forms (internal to this component): JSON text through the tokenizer, and
// trees (value trees and buffered content) through a pointer to the current node.
#include "json/source.hpp"
#include "json/text_cursor.hpp"

namespace tessalune::json::detail {

class TextSource final : public Source {
 public:
  // The cursor is handed the base's error_, which is constructed before cur_, so syntax errors it
  // records come out through error().
  explicit TextSource(std::string_view text) : Source(Form::text), cur_(text, error_) {}

  bool next(Token& t) override { return cur_.scalar(t); }
  bool begin_object(ObjectIter& it) override;
  bool next_key(ObjectIter& it, bool& has, std::string_view& key) override;
  bool enter_value(ObjectIter& it) override;
  bool settle(ObjectIter& it) override;
  bool begin_array(ArrayIter& it) override;
  bool next_element(ArrayIter& it, bool& has) override;
  bool end_array(ArrayIter& it, std::size_t count) override;
  bool skip_value() override { return cur_.skip(); }
  bool buffer_value(Value& storage, const Value*& out) override;
  bool read_name(const Token& head, const EnumDesc& e, std::size_t& variant) override;
  bool fail(std::string message) override { return cur_.fail_last(std::move(message)); }
  void origin(std::uint32_t& line, std::uint32_t& column) const override { cur_.last_position(line, column); }

  // To be called once the top-level value is read: anything but whitespace after it is an error.
  bool finish() { return cur_.finish(); }
  TextCursor& cursor() { return cur_; }

 private:
  bool key_after_comma(bool& has, std::string_view& key);
  TextCursor cur_;
};

class TreeSource final : public Source {
 public:
  // `line`/`column`: the position that errors take (0: none), inherited from the text the
  // content was buffered from.
  TreeSource(const Value& root, Form form, std::uint32_t line = 0, std::uint32_t column = 0)
      : Source(form), cur_(&root), line_(line), column_(column) {}

  bool next(Token& t) override;
  bool begin_object(ObjectIter& it) override;
  bool next_key(ObjectIter& it, bool& has, std::string_view& key) override;
  bool enter_value(ObjectIter& it) override;
  bool settle(ObjectIter&) override { return true; }
  bool begin_array(ArrayIter& it) override;
  bool next_element(ArrayIter& it, bool& has) override;
  bool end_array(ArrayIter& it, std::size_t count) override;
  // Nothing to consume: the iterators, not the cursor, decide which node comes next.
  bool skip_value() override { return true; }
  // The storage stays untouched; out points into the tree and is good only as long as the tree is.
  bool buffer_value(Value&, const Value*& out) override {
    out = cur_;
    return true;
  }
  bool read_name(const Token& head, const EnumDesc& e, std::size_t& variant) override;
  bool fail(std::string message) override {
    error_ = ReadError{std::move(message), line_, column_};
    return false;
  }
  void origin(std::uint32_t& line, std::uint32_t& column) const override {
    line = line_;
    column = column_;
  }

  [[nodiscard]] const Value* current() const { return cur_; }

 private:
  const Value* cur_;
  std::uint32_t line_;
  std::uint32_t column_;
};

}  // namespace tessalune::json::detail

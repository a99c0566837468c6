#pragma once
// Statements of a text: cut at semicolons, checked, and judged read-only or writing by their
// leading words.
//
// This is the parse that `statement_readonly` and `minify` rely on. It is deliberately
// shallow: a statement is accepted when it starts with a statement keyword of the dialect (or
// a parenthesised query), has balanced parentheses and holds no character the dialect gives
// no meaning. What a statement writes is judged
// conservatively: doubt counts as writing.
#include <cstddef>
#include <string_view>
#include <vector>

#include "query/dialect.hpp"
#include "query/tokenizer.hpp"

namespace tessalune::query {

struct Statement {
  std::size_t begin = 0;  // first significant token (index into the reader's tokens())
  std::size_t end = 0;    // one past the last significant token, before the semicolon
  bool read_only = false;
};

// Reads the statements of a text one at a time, keeping only the tokens of the current one,
// so that a large script costs no token list. Statements with nothing in them are skipped.
// The text must outlive the reader.
class StatementReader {
 public:
  StatementReader(std::string_view text, Dialect dialect);

  // The next statement into `out`; false at the end of the text, or when the text does not
  // parse (then failed() is true and no further statement is read).
  [[nodiscard]] bool next(Statement& out);
  [[nodiscard]] bool failed() const { return failed_; }
  // The tokens of the statement last read, from just after the previous semicolon to just
  // before its own.
  [[nodiscard]] const std::vector<Token>& tokens() const { return tokens_; }

 private:
  std::string_view text_;
  Dialect dialect_;
  Lexer lexer_;
  std::vector<Token> tokens_;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace tessalune::query

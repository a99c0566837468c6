#pragma once
// Statements of a text: cut at semicolons, checked and classified by their leading words.
//
// This is the parse that `statement_readonly` and `minify` rely on. It is deliberately
// shallow: a statement is accepted when it starts with a statement keyword of the dialect (or
// a parenthesised query), has balanced parentheses and holds no character the dialect gives
// no meaning; its class comes from its leading words. What a statement writes is judged
// conservatively: doubt counts as writing.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "query/dialect.hpp"
#include "query/tokenizer.hpp"

namespace tessalune::query {

enum class StatementClass {
  query,     // SELECT, WITH ... SELECT, VALUES, TABLE, set operations
  cursor,    // OPEN, CLOSE, FETCH
  show,      // SHOW ...
  use,       // USE
  describe,  // DESCRIBE, DESC, EXPLAIN of a table
  explain,   // EXPLAIN of a statement that is only planned
  list,      // LIST of staged files
  write,     // everything else
};

struct Statement {
  std::size_t begin = 0;  // first significant token (index into the token list)
  std::size_t end = 0;    // one past the last significant token, before the semicolon
  StatementClass kind = StatementClass::write;
  bool read_only = false;
};

// Why a text does not parse: the token where the fault shows.
struct ParseFailure {
  std::size_t token = 0;
};

// The statements of a tokenized text, in order; statements with nothing in them are left out.
[[nodiscard]] Result<std::vector<Statement>, ParseFailure> parse_statements(
    std::string_view text, const std::vector<Token>& tokens, Dialect dialect);

}  // namespace tessalune::query

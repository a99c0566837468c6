#pragma once
// The SQL formatter: a rule-based layout over the token stream (no syntax tree), so that it
// lays out any text, even one no parser accepts.
//
// Layout: reserved words in capitals; each top-level clause keyword (SELECT, FROM, WHERE,
// GROUP BY, ...) on a line of its own with its content indented one level below it, one list
// item per line; AND, OR, the JOIN forms, WHEN and ELSE start lines; a parenthesised block
// (or CASE ... END) stays on one line when it is short and holds no clause keyword or
// comment, and is otherwise opened, indented and closed on lines of its own; every
// statement-ending semicolon is followed by line feeds. Tokens are written as they are except
// for the case of reserved words and the white space between them.
#include <cstddef>
#include <string>
#include <string_view>

#include "query/dialect.hpp"

namespace tessalune::query {

struct FormatOptions {
  std::size_t indent_width = 2;           // spaces per level
  std::size_t max_inline_block = 50;      // longest parenthesised block kept on one line
  std::size_t lines_after_statement = 2;  // line feeds after a statement-ending semicolon
  // The whole text on one line per statement: each line break the layout would start is a
  // single space. A line comment still ends its line, or it would swallow the code after it.
  bool inline_mode = false;
};

// The text laid out by the rules above; the tokens are read leniently with `rules`, so an
// unterminated string or comment runs to the end of the text. Never fails.
[[nodiscard]] std::string format_sql(std::string_view sql, const DialectRules& rules, const FormatOptions& options);

}  // namespace tessalune::query

/*
 * Reads the text twice, strictly and then leniently, and follows the lexer token by token with a
 * running offset and location; then it runs the statement tools and the formatter on the same
 * text. The first failed check returns false.
 */
#include "fuzz/tokenizer_entry.hpp"

#include <string>

#include "query/analysis.hpp"
#include "query/text_tools.hpp"
#include "query/tokenizer.hpp"

namespace tessalune::query::fuzz {

namespace {

// The text without ASCII white space, letters in capitals.
std::string squeeze(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

}  // namespace

bool check_text(Dialect dialect, std::string_view text) {
  for (bool lenient : {false, true}) {
    Lexer lexer(text, dialect_rules(dialect), lenient);
    Token token;
    std::size_t offset = 0;
    Location at;
    while (lexer.next(token)) {
      // Equality with the running offset catches both gaps and overlaps; an empty token would
      // never advance it.
      if (token.offset != offset || token.length == 0 || token.offset + token.length > text.size()) {
        return false;
      }
      if (!(token.start == at) || token.end.line < token.start.line) return false;
      offset += token.length;
      at = token.end;
    }
    // A strict read may stop early at an error, so full coverage is required only without one.
    if (lexer.error() == nullptr && offset != text.size()) return false;
    if (lenient && lexer.error() != nullptr) return false;
  }
  if (auto positions = statements_position(dialect, text)) {
    for (const auto& p : *positions) {
      if (p.start_line > p.end_line || p.start_line == 0 || p.start_column == 0) return false;
    }
  }
  (void)statement_readonly(dialect, text);
  (void)minify(dialect, text);
  return squeeze(format(text)) == squeeze(text);
}

}  // namespace tessalune::query::fuzz

#include "query/analysis.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "query/keywords.hpp"
#include "query/statement.hpp"

namespace tessalune::query {

bool statement_readonly(Dialect dialect, std::string_view sql) {
  // The first statement that writes decides; so does a fault anywhere before it.
  StatementReader reader(sql, dialect);
  Statement statement;
  while (reader.next(statement)) {
    if (!statement.read_only) return false;
  }
  return !reader.failed();
}

Result<std::vector<StatementPosition>, TokenizeError> statements_position(Dialect dialect, std::string_view sql) {
  // One pass over the tokens, none kept: a group runs up to and including a semicolon, and
  // a group that is a lone semicolon (";;") adds nothing.
  std::vector<StatementPosition> positions;
  // A statement rarely takes fewer than 64 bytes; a guess, capped, to spare regrowth.
  positions.reserve(std::min<std::size_t>(sql.size() / 64 + 1, 1u << 20));
  Lexer lexer(sql, dialect_rules(dialect));
  Token token;
  std::size_t group_tokens = 0;
  bool has_code = false;
  StatementPosition current;
  while (lexer.next(token)) {
    ++group_tokens;
    if (!token.is_trivia()) {
      if (!has_code) {
        current.start_line = token.start.line;
        current.start_column = token.start.column;
        has_code = true;
      }
      current.end_line = token.end.line;
      current.end_column = token.end.column;
    }
    if (token.kind == TokenKind::semicolon) {
      if (group_tokens > 1 && has_code) positions.push_back(current);
      group_tokens = 0;
      has_code = false;
    }
  }
  if (auto* error = lexer.error()) return Unexpected<TokenizeError>(*error);
  if (has_code) positions.push_back(current);
  if (!positions.empty()) positions.back().end_column = last_statement_end_column;
  return positions;
}

namespace {

enum class DdlClass { none, table, suggest };

bool one_of(std::optional<std::string_view> keyword, std::initializer_list<std::string_view> set) {
  if (!keyword) return false;
  for (auto k : set) {
    if (*keyword == k) return true;
  }
  return false;
}

// The class of a statement by its first two words' keywords (nothing for a plain name).
DdlClass ddl_class(std::optional<std::string_view> first, std::optional<std::string_view> second) {
  if (one_of(first, {"CREATE", "DROP"})) {
    if (one_of(second, {"DATABASE", "SCHEMA", "TABLE", "VIEW"})) return DdlClass::table;
    if (one_of(second, {"FUNCTION", "INDEX", "SEARCH", "TYPE"})) return DdlClass::suggest;
  } else if (one_of(first, {"ALTER", "RENAME"})) {
    if (one_of(second, {"DATABASE", "SCHEMA", "TABLE", "VIEW"})) return DdlClass::table;
    if (one_of(second, {"FUNCTION", "INDEX", "TYPE"})) return DdlClass::suggest;
  } else if (one_of(first, {"ATTACH", "DETACH"})) {
    if (one_of(second, {"DATABASE"})) return DdlClass::table;
  } else if (one_of(first, {"SET"})) {
    if (one_of(second, {"CATALOG", "DATABASE", "SCHEMA"})) return DdlClass::table;
  } else if (one_of(first, {"USE"})) {
    if (!second || one_of(second, {"CATALOG", "DATABASE", "SCHEMA"})) return DdlClass::table;
  }
  return DdlClass::none;
}

// The class of one text, or nothing when it cannot be tokenized or does not start with two
// words.
std::optional<DdlClass> text_class(Dialect dialect, std::string_view sql) {
  Lexer lexer(sql, dialect_rules(dialect));
  Token token;
  std::array<Token, 2> words;
  std::size_t found = 0;
  while (lexer.next(token)) {
    if (found < 2 && !token.is_trivia()) words[found++] = token;
  }
  if (lexer.error() || found < 2) return std::nullopt;
  std::array<std::optional<std::string_view>, 2> keywords;
  for (std::size_t i = 0; i < 2; ++i) {
    // A quoted identifier is a word that is never a keyword.
    if (words[i].kind == TokenKind::word) {
      keywords[i] = keyword_of(words[i].text(sql));
    } else if (words[i].kind != TokenKind::quoted_identifier) {
      return std::nullopt;
    }
  }
  return ddl_class(keywords[0], keywords[1]);
}

}  // namespace

DdlType ddl_type(Dialect dialect, std::span<const std::string> sqls) {
  DdlType result;
  for (const auto& sql : sqls) {
    auto cls = text_class(dialect, sql);
    if (cls == DdlClass::table) return DdlType{true, true};
    if (cls == DdlClass::suggest) result.suggest = true;
  }
  return result;
}

}  // namespace tessalune::query

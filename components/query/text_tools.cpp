#include "query/text_tools.hpp"

#include "query/formatter.hpp"
#include "query/statement.hpp"
#include "query/tokenizer.hpp"

namespace tessalune::query {

namespace {

// Length of the Unicode White_Space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (s.size() >= 2 && b0 == 0xC2) {
    auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // next line, no-break space
  }
  if (s.size() >= 3) {
    auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Whether nothing but Unicode white space is in the text.
bool only_white_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = white_space_at(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

// Whether the whole text reads as tokens under `rules` (no list is kept).
bool tokenizes(std::string_view text, const DialectRules& rules) {
  Lexer lexer(text, rules);
  Token token;
  while (lexer.next(token)) {
  }
  return lexer.error() == nullptr;
}

bool is_char(const Token& t, std::string_view text, char c) {
  return t.kind == TokenKind::punctuation && t.length == 1 && text[t.offset] == c;
}

// One statement on one line: its tokens as written, a single space where white space or a
// dropped comment stood, none after an opening or before a closing parenthesis or a comma,
// one after each comma. Only white space changes, so the statement means what it meant.
std::string render(std::string_view text, const std::vector<Token>& tokens, const Statement& s) {
  std::string out;
  bool gap = false;
  const Token* prev = nullptr;
  for (std::size_t i = s.begin; i < s.end; ++i) {
    const Token& t = tokens[i];
    if (t.is_trivia() && !t.server_comment) {
      gap = true;
      continue;
    }
    if (prev != nullptr) {
      bool space = gap || is_char(*prev, text, ',');
      if (is_char(*prev, text, '(') || is_char(*prev, text, '[')) space = false;
      if (is_char(t, text, ')') || is_char(t, text, ',')) space = false;
      if (space) out += ' ';
    }
    out += t.text(text);
    prev = &t;
    gap = false;
  }
  return out;
}

}  // namespace

std::string minify(Dialect dialect, std::string_view sql) {
  if (only_white_space(sql)) return {};
  auto fallback = [&] {
    FormatOptions options;
    options.inline_mode = true;
    return format_sql(sql, dialect_rules(dialect), options);
  };
  StatementReader reader(sql, dialect);
  Statement statement;
  std::string out;
  bool any = false;
  while (reader.next(statement)) {
    if (any) out += '\n';
    out += render(sql, reader.tokens(), statement);
    out += ';';
    any = true;
  }
  if (reader.failed()) return fallback();
  if (!any) return std::string(sql);
  return out;
}

std::string format(std::string_view sql) {
  // With no dialect, whether a backslash escapes a quote ('it\'s' in MySQL) or is a plain
  // character ('C:\' in PostgreSQL) is read from the text: the reading under which every
  // string closes wins, the standard one first. Reading a string's end in the wrong place
  // would re-case and re-space the text inside it.
  bool backslash = !tokenizes(sql, generic_rules(false)) && tokenizes(sql, generic_rules(true));
  return format_sql(sql, generic_rules(backslash), FormatOptions{});
}

}  // namespace tessalune::query

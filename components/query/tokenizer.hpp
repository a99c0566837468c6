#pragma once
// The SQL tokenizer of the text tools: cuts a text into tokens of one dialect family and
// gives each token its span.
//
// Spans: lines and columns count from 1. Every Unicode scalar value advances the column by
// one (a character outside the Basic Multilingual Plane is one column, not two), a line feed
// advances the line and resets the column to 1, and a carriage return is an ordinary
// character. A span's end is the location just after its last character.
//
// The tokens of a text always cover it completely and in order: token i ends at the byte
// where token i + 1 starts. Comments are whitespace to every tool except `minify`, which keeps
// the ones a server acts on (optimizer hints /*+ ... */ and MySQL's executable /*! ... */).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "query/dialect.hpp"

namespace tessalune::query {

struct Location {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  friend bool operator==(const Location&, const Location&) = default;
};

enum class TokenKind : std::uint8_t {
  whitespace,         // spaces, tabs, line breaks
  line_comment,       // -- ... or # ... up to (not including) the line feed
  block_comment,      // /* ... */
  word,               // an unquoted name or keyword
  quoted_identifier,  // "name", `name`, [name]
  string,             // '...', E'...', $tag$...$tag$, '''...''', r'...'
  number,             // 42, 3.14, 1e9, 0xff, .5
  placeholder,        // ?, $1, :name, @var, @@global
  semicolon,          // ;
  punctuation,        // ( ) [ ] { } , . and the operators
  other,              // any other character
};

struct Token {
  TokenKind kind = TokenKind::whitespace;
  std::size_t offset = 0;  // first byte in the text
  std::size_t length = 0;  // bytes
  Location start;
  Location end;                 // just after the last character
  bool server_comment = false;  // a comment the server acts on: /*+ hint */, MySQL /*! code */

  [[nodiscard]] std::string_view text(std::string_view source) const { return source.substr(offset, length); }
  // Whitespace and comments: what the statement tools skip.
  [[nodiscard]] bool is_trivia() const {
    return kind == TokenKind::whitespace || kind == TokenKind::line_comment || kind == TokenKind::block_comment;
  }
};

enum class TokenizeFault : std::uint8_t {
  unterminated_string,
  unterminated_identifier,
  unterminated_comment,
  unterminated_dollar_string,
};

// Why a text cannot be tokenized, and where the unfinished token starts.
struct TokenizeError {
  TokenizeFault fault;
  Location at;
  // "Unterminated string literal at Line: 1, Column: 8" and the like.
  [[nodiscard]] std::string display() const;
};

// Reads the tokens of a text one at a time, so that callers that need no token list (the
// position tool over a large script) keep no list. The text must outlive the lexer.
class Lexer {
 public:
  // `lenient`: an unterminated string, identifier or comment runs to the end of the text
  // instead of failing (the formatter accepts any text).
  Lexer(std::string_view text, const DialectRules& rules, bool lenient = false);

  // The next token into `out`; false at the end of the text or on a failure (see error()).
  [[nodiscard]] bool next(Token& out);
  // The failure that stopped the lexer, if any.
  [[nodiscard]] const TokenizeError* error() const { return failed_ ? &error_ : nullptr; }

 private:
  std::size_t scan_quoted(std::size_t open, char quote, bool escapes, bool doubling);
  std::size_t scan_triple(std::size_t open, char quote, bool escapes);
  std::size_t scan_block_comment(std::size_t open);
  std::size_t scan_dollar(std::size_t open, std::size_t tag_end);
  std::size_t scan_word(std::size_t from) const;
  std::size_t scan_number(std::size_t from) const;
  std::size_t scan_operator(std::size_t from) const;
  std::size_t fail(TokenizeFault fault);
  void advance(std::size_t to);

  std::string_view text_;
  const DialectRules& rules_;
  bool lenient_;
  std::size_t pos_ = 0;
  Location loc_;
  bool failed_ = false;
  TokenizeError error_{};
};

// All tokens of a text, or the failure.
[[nodiscard]] Result<std::vector<Token>, TokenizeError> tokenize(std::string_view text, const DialectRules& rules,
                                                                 bool lenient = false);

}  // namespace tessalune::query

/*
 * Cuts a text into tokens one at a time, without needing a list of them. `Lexer::next` looks at
 * the class of the first byte, chooses a token kind, and has a `scan_` method find where the token
 * ends; the dialect's rules decide the doubtful characters. `advance` then moves the byte offset
 * and the line and column together. Scanners only return an end offset and leave the position
 * alone, so a fault reported through `fail` points at the start of the broken token. White space
 * and comments are tokens too, so successive tokens cover the text without gaps.
 */
#include "query/tokenizer.hpp"

#include <array>
#include <fmt/format.h>

namespace tessalune::query {

namespace {

// Character classes of the first byte of a token. Bytes of multi-byte UTF-8 sequences count
// as letters, so names in any script stay one word.
enum CharClass : std::uint8_t { c_other, c_space, c_letter, c_digit };

// Entries not assigned here stay 0, which is `c_other`; that enumerator has to remain the first
// one.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      t[c] = c_space;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) {
      t[c] = c_letter;
    } else if (c >= '0' && c <= '9') {
      t[c] = c_digit;
    }
  }
  return t;
}
constexpr auto classes = make_classes();

// The cast to unsigned char matters where char is signed: a byte from 0x80 up would otherwise be a
// negative index.
CharClass class_of(char c) { return static_cast<CharClass>(classes[static_cast<unsigned char>(c)]); }
// A dollar sign continues a word but cannot start one, so `a$1` is one word while `$1` alone is a
// placeholder.
bool is_word_char(char c) {
  auto k = class_of(c);
  return k == c_letter || k == c_digit || c == '$';
}
// Leaves out the dollar sign, unlike `is_word_char`, because in `$tag$` it ends the tag.
bool is_tag_char(char c) {
  auto k = class_of(c);
  return k == c_letter || k == c_digit;
}
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Operators of more than one character, longest first so the first match is the longest.
constexpr std::array<std::string_view, 24> long_operators = {
    "<=>", "->>", "#>>", "!~*", "<->", "::", "<=", ">=", "<>", "!=", "==", "||",
    "->",  "#>",  "@>",  "<@",  "&&",  "<<", ">>", ":=", "=>", "!~", "~*", "**",
};

// Indexed by the numeric value of a `TokenizeFault`, so the order must follow that enum and a new
// fault needs its text at the matching place.
constexpr std::array<std::string_view, 4> fault_texts = {
    "Unterminated string literal",
    "Unterminated quoted identifier",
    "Unterminated block comment",
    "Unterminated dollar-quoted string",
};

}  // namespace

std::string TokenizeError::display() const {
  return fmt::format("{} at Line: {}, Column: {}", fault_texts[static_cast<std::size_t>(fault)], at.line, at.column);
}

Lexer::Lexer(std::string_view text, const DialectRules& rules, bool lenient) : text_(text), rules_(rules), lenient_(lenient) {}

// Returns the end of the text as the token's end. In lenient mode nothing is recorded, so the
// unterminated token simply takes the rest of the text and reading ends normally. Otherwise
// `failed_` makes `next` return false from here on. `loc_` still holds the token's start, since
// `advance` has not run for it.
std::size_t Lexer::fail(TokenizeFault fault) {
  if (!lenient_) {
    failed_ = true;
    error_ = TokenizeError{fault, loc_};
  }
  return text_.size();
}

namespace {

// Scalar values in [p, e): every byte but UTF-8 continuation bytes starts one.
std::uint64_t scalars(const unsigned char* p, const unsigned char* e) {
  // Continuation bytes have the form 10xxxxxx. For a two-byte letter such as C3 A9 the result is 2
  // - 1 = 1, so columns count characters and not bytes.
  std::uint64_t continuation = 0;
  for (const unsigned char* q = p; q != e; ++q) continuation += (*q & 0xC0) == 0x80;
  return static_cast<std::uint64_t>(e - p) - continuation;
}

}  // namespace

// The one place that moves `pos_` and `loc_`, which keeps them in step. `to` must not lie before
// `pos_`.
void Lexer::advance(std::size_t to) {
  // Branch-free counting loops: the position tool runs this over every byte of a script.
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data()) + pos_;
  const auto* e = reinterpret_cast<const unsigned char*>(text_.data()) + to;
  std::uint64_t newlines = 0;
  for (const unsigned char* q = p; q != e; ++q) newlines += *q == '\n';
  if (newlines == 0) {
    loc_.column += scalars(p, e);
  } else {
    // At least one line feed was counted, so the range is not empty and the backward search is
    // sure to stop. The column restarts from the last line feed: a token ending in a line feed and
    // then `bc'` leaves column 1 + 3 = 4.
    const unsigned char* last = e - 1;
    while (*last != '\n') --last;
    loc_.line += newlines;
    loc_.column = 1 + scalars(last + 1, e);
  }
  pos_ = to;
}

// A quoted run from the opening quote at `open`; the end just after the closing quote.
// `doubling`: two quotes in a row stand for one. `escapes`: a backslash hides the next byte.
std::size_t Lexer::scan_quoted(std::size_t open, char quote, bool escapes, bool doubling) {
  std::size_t i = open + 1;
  const std::size_t n = text_.size();
  while (i < n) {
    char c = text_[i];
    // Tested before the quote, so that an escaped quote does not close the run. A backslash as the
    // last byte takes `i` past `n`; the loop then ends and the run counts as unterminated.
    if (c == '\\' && escapes) {
      i += 2;
    } else if (c == quote) {
      // In `'it''s'` the quote at offset 3 is followed by another, so scanning resumes at 5; the
      // quote at 6 has none after it and the end is 7.
      if (doubling && i + 1 < n && text_[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  bool is_string = quote == '\'' || (quote == '"' && rules_.double_quote_string);
  return fail(is_string ? TokenizeFault::unterminated_string : TokenizeFault::unterminated_identifier);
}

// Single and double quotes in a row are content here; the first three in a row close the string.
// Scanning starts behind all three opening quotes so they cannot serve as the closing ones.
std::size_t Lexer::scan_triple(std::size_t open, char quote, bool escapes) {
  const std::size_t n = text_.size();
  for (std::size_t i = open + 3; i < n;) {
    if (text_[i] == '\\' && escapes) {
      i += 2;
    } else if (text_[i] == quote && i + 2 < n && text_[i + 1] == quote && text_[i + 2] == quote) {
      return i + 3;
    } else {
      ++i;
    }
  }
  return fail(TokenizeFault::unterminated_string);
}

std::size_t Lexer::scan_block_comment(std::size_t open) {
  const std::size_t n = text_.size();
  int depth = 1;
  for (std::size_t i = open + 2; i + 1 < n;) {
    if (text_[i] == '*' && text_[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else if (rules_.nested_comments && text_[i] == '/' && text_[i + 1] == '*') {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  return fail(TokenizeFault::unterminated_comment);
}

// `open` is the first '$' and `tag_end` the second; the string ends after the same delimiter.
std::size_t Lexer::scan_dollar(std::size_t open, std::size_t tag_end) {
  // The delimiter includes both dollar signs and is matched byte for byte, with no escapes inside.
  // For `$$x y$$` it is `$$`, found again at offset 5, giving the end 7.
  std::string_view delimiter = text_.substr(open, tag_end + 1 - open);
  auto close = text_.find(delimiter, tag_end + 1);
  if (close == std::string_view::npos) return fail(TokenizeFault::unterminated_dollar_string);
  return close + delimiter.size();
}

std::size_t Lexer::scan_word(std::size_t from) const {
  while (from < text_.size() && is_word_char(text_[from])) ++from;
  return from;
}

// `from` must be inside the text and at a digit, or at a dot with a digit after it. No sign is
// taken; a leading minus is a token of its own.
std::size_t Lexer::scan_number(std::size_t from) const {
  const std::size_t n = text_.size();
  std::size_t i = from;
  // A hex digit must follow the x; otherwise `0x` reads as the number 0 and the word `x`.
  if (text_[i] == '0' && i + 2 < n && (text_[i + 1] == 'x' || text_[i + 1] == 'X') && is_hex(text_[i + 2])) {
    i += 2;
    while (i < n && is_hex(text_[i])) ++i;
    return i;
  }
  while (i < n && class_of(text_[i]) == c_digit) ++i;
  // At most one dot belongs to a number, so `1.2.3` gives `1.2` and `.3`.
  if (i < n && text_[i] == '.') {
    ++i;
    while (i < n && class_of(text_[i]) == c_digit) ++i;
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    // `j` looks ahead and is taken over only once a digit is found. In `1e+x` the number therefore
    // stays `1`, and the `e` begins a word.
    std::size_t j = i + 1;
    if (j < n && (text_[j] == '+' || text_[j] == '-')) ++j;
    if (j < n && class_of(text_[j]) == c_digit) {
      while (j < n && class_of(text_[j]) == c_digit) ++j;
      i = j;
    }
  }
  return i;
}

std::size_t Lexer::scan_operator(std::size_t from) const {
  std::string_view rest = text_.substr(from);
  for (auto op : long_operators) {
    if (rest.starts_with(op)) {
      // '#' operators only where '#' does not start a comment.
      if (op[0] == '#' && rules_.hash_comments) continue;
      return from + op.size();
    }
  }
  // One character: a whole UTF-8 sequence when the byte starts one.
  auto b = static_cast<unsigned char>(text_[from]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  return std::min(from + len, text_.size());
}

// Returns false both at the end of the text and after a fault; `error()` tells the two apart.
bool Lexer::next(Token& out) {
  if (failed_ || pos_ >= text_.size()) return false;
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  const char c = text_[start];
  // At the end of the text this is a zero byte, which matches none of the second characters tested
  // below.
  const char c1 = start + 1 < n ? text_[start + 1] : '\0';
  TokenKind kind = TokenKind::punctuation;
  bool server_comment = false;
  // The defaults describe a one-byte punctuation token, so a case that changes nothing yields just
  // that. `end` stays beyond `start`, which guarantees progress.
  std::size_t end = start + 1;

  auto line_comment = [&] {
    kind = TokenKind::line_comment;
    // The line feed is left out of the comment and starts the following white space token.
    auto nl = text_.find('\n', start);
    end = nl == std::string_view::npos ? n : nl;
  };

  switch (class_of(c)) {
    case c_space:
      kind = TokenKind::whitespace;
      while (end < n && class_of(text_[end]) == c_space) ++end;
      break;
    case c_digit:
      kind = TokenKind::number;
      end = scan_number(start);
      break;
    case c_letter: {
      kind = TokenKind::word;
      end = scan_word(start);
      // A one- or two-letter prefix glued to a quote makes one string token where the prefix
      // changes how the string is read: E'..' (backslash escapes), r'..' (no escapes).
      const std::size_t plen = end - start;
      if (end < n && plen <= 2 && (text_[end] == '\'' || text_[end] == '"')) {
        char q = text_[end];
        std::string_view prefix = text_.substr(start, plen);
        bool e_prefix = rules_.escape_string_prefix && q == '\'' && (prefix == "E" || prefix == "e");
        bool r_prefix = rules_.raw_prefix && (prefix == "r" || prefix == "R") && (q == '\'' || rules_.double_quote_string);
        // Any other prefix, such as the N in `N'abc'`, stays a word, and its string follows as a
        // separate token with no white space between.
        if (e_prefix || r_prefix) {
          kind = TokenKind::string;
          std::size_t open = end;
          end = scan_quoted(open, q, e_prefix, true);
        }
      }
      break;
    }
    default:
      switch (c) {
        case ';': kind = TokenKind::semicolon; break;
        case '\'':
        case '"': {
          bool is_string = c == '\'' || rules_.double_quote_string;
          // Needs all three quotes, so the empty string `''` still goes to `scan_quoted`.
          if (is_string && rules_.triple_quoted && c1 == c && start + 2 < n && text_[start + 2] == c) {
            kind = TokenKind::string;
            end = scan_triple(start, c, rules_.backslash_escapes);
            break;
          }
          kind = is_string ? TokenKind::string : TokenKind::quoted_identifier;
          end = scan_quoted(start, c, rules_.backslash_escapes, true);
          break;
        }
        case '`':
          if (rules_.backtick_identifiers) {
            kind = TokenKind::quoted_identifier;
            end = scan_quoted(start, '`', false, true);
          } else {
            kind = TokenKind::other;  // no meaning in this dialect
          }
          break;
        case '[':
          if (rules_.bracket_identifiers) {
            kind = TokenKind::quoted_identifier;
            auto close = text_.find(']', start + 1);
            // A doubled `]` stands for one inside the name: in `[a]]b]` the pair at offsets 2 and
            // 3 is skipped and the bracket at 5 closes.
            while (close != std::string_view::npos && close + 1 < n && text_[close + 1] == ']') {
              close = text_.find(']', close + 2);
            }
            end = close == std::string_view::npos ? fail(TokenizeFault::unterminated_identifier) : close + 1;
          }
          break;
        case '-':
          if (c1 == '-') {
            // The end of the text counts as a space, so a final `--` is a comment under either
            // rule. The unsigned comparison below keeps UTF-8 bytes from passing as control
            // characters.
            const char c2 = start + 2 < n ? text_[start + 2] : ' ';
            // MySQL reads "--" as a comment only before white space or a control character,
            // so that "1--1" stays arithmetic.
            if (!rules_.dash_comment_needs_space || static_cast<unsigned char>(c2) <= ' ') {
              line_comment();
              break;
            }
          }
          end = scan_operator(start);
          break;
        case '#':
          if (rules_.hash_comments) {
            line_comment();
          } else if (rules_.hash_words && start + 1 < n && is_word_char(c1)) {
            kind = TokenKind::word;
            end = scan_word(start + 1);
          } else {
            end = scan_operator(start);
          }
          break;
        case '/':
          if (c1 == '*') {
            kind = TokenKind::block_comment;
            // This flag is what lets `render` keep the comment, although comments are otherwise
            // dropped as trivia.
            server_comment = (start + 2 < n && text_[start + 2] == '+') ||
                             (rules_.executable_comments && start + 2 < n && text_[start + 2] == '!');
            end = scan_block_comment(start);
          }
          break;
        case '$':
          // Digits are tested first, so `$1` is a placeholder even with dollar quoting, and a tag
          // cannot start with a digit.
          if (class_of(c1) == c_digit) {
            kind = TokenKind::placeholder;
            end = start + 1;
            while (end < n && class_of(text_[end]) == c_digit) ++end;
          } else if (rules_.dollar_quoting && (c1 == '$' || class_of(c1) == c_letter)) {
            std::size_t t = start + 1;
            while (t < n && is_tag_char(text_[t])) ++t;
            // Without a second dollar sign right after the tag, `$name` is a placeholder and not
            // an opened string.
            if (t < n && text_[t] == '$') {
              kind = TokenKind::string;
              end = scan_dollar(start, t);
            } else {
              kind = TokenKind::placeholder;
              end = t;
            }
          }
          break;
        case '.':
          // Separates `.5`, a number, from the dot in `t.a`, which stays punctuation.
          if (class_of(c1) == c_digit) {
            kind = TokenKind::number;
            end = scan_number(start);
          }
          break;
        case '@':
          if (c1 == '@' || is_word_char(c1)) {
            kind = TokenKind::placeholder;
            end = start + 1;
            if (c1 == '@') ++end;
            end = scan_word(end);
          }
          break;
        case ':':
          // In `a::int` the first colon is followed by another, so the operator takes both and
          // `:int` is never seen as a placeholder.
          if (class_of(c1) == c_letter) {
            kind = TokenKind::placeholder;
            end = scan_word(start + 1);
          } else {
            end = scan_operator(start);
          }
          break;
        case '?': kind = TokenKind::placeholder; break;
        case '(':
        case ')':
        case ',':
        case '{':
        case '}':
        case ']': break;
        default:
          end = scan_operator(start);
          // Control characters and a bare backslash do not stop the lexer; they are passed on as
          // `other` for the caller to judge.
          if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) >= 0x7F || c == '\\') {
            kind = TokenKind::other;
          }
          break;
      }
  }
  // Must come before `out` is filled and the position moves, so a fault leaves both as they were.
  if (failed_) return false;
  out.kind = kind;
  out.offset = start;
  out.length = end - start;
  // `loc_` is copied once before `advance` and once after it; swapping these steps would give the
  // token a wrong start.
  out.start = loc_;
  out.server_comment = server_comment;
  advance(end);
  out.end = loc_;
  return true;
}

// All or nothing: after a fault the tokens read so far are discarded and only the error is
// returned. In lenient mode no fault is recorded, so the list comes back even for unterminated
// text.
Result<std::vector<Token>, TokenizeError> tokenize(std::string_view text, const DialectRules& rules, bool lenient) {
  Lexer lexer(text, rules, lenient);
  std::vector<Token> tokens;
  tokens.reserve(text.size() / 4 + 16);  // about one token per four bytes of SQL
  Token token;
  while (lexer.next(token)) tokens.push_back(token);
  if (auto* error = lexer.error()) return Unexpected<TokenizeError>(*error);
  return tokens;
}

}  // namespace tessalune::query

#include "query/formatter.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "query/keywords.hpp"
#include "query/tokenizer.hpp"

namespace tessalune::query {

namespace {

// What a token (or a phrase of words such as GROUP BY) does to the layout.
enum class Role : std::uint8_t {
  top_level,            // clause keyword: own line, content indented below
  top_level_no_indent,  // UNION and the other set operators: own line, no indent
  newline,              // AND, OR, JOIN forms, WHEN, ELSE: start a line
  reserved,             // other reserved words: written in capitals
  open,                 // ( and CASE
  close,                // ) and END
  comma,
  semicolon,
  connector,  // . and :: : no space on either side
  op,         // operators
  operand,    // names, numbers, strings, placeholders
  other,      // [ ] { } and characters with no role
  line_comment,
  block_comment,
};

struct Phrase {
  std::string_view text;  // its words in capitals, one space apart
  Role role;
};

// Longer phrases first: the first phrase whose words all match wins.
const Phrase phrases[] = {
    {"ON DUPLICATE KEY UPDATE", Role::top_level},
    {"WITH TIME ZONE", Role::reserved},
    {"WITHOUT TIME ZONE", Role::reserved},
    {"LEFT OUTER JOIN", Role::newline},
    {"RIGHT OUTER JOIN", Role::newline},
    {"FULL OUTER JOIN", Role::newline},
    {"LEFT SEMI JOIN", Role::newline},
    {"LEFT ANTI JOIN", Role::newline},
    {"GROUP BY", Role::top_level},
    {"ORDER BY", Role::top_level},
    {"PARTITION BY", Role::top_level},
    {"INSERT INTO", Role::top_level},
    {"REPLACE INTO", Role::top_level},
    {"DELETE FROM", Role::top_level},
    {"SELECT DISTINCT", Role::top_level},
    {"ON CONFLICT", Role::top_level},
    {"ALTER TABLE", Role::top_level},
    {"ALTER COLUMN", Role::top_level},
    {"FETCH FIRST", Role::top_level},
    {"FETCH NEXT", Role::top_level},
    {"UNION ALL", Role::top_level_no_indent},
    {"UNION DISTINCT", Role::top_level_no_indent},
    {"INTERSECT ALL", Role::top_level_no_indent},
    {"EXCEPT ALL", Role::top_level_no_indent},
    {"INNER JOIN", Role::newline},
    {"LEFT JOIN", Role::newline},
    {"RIGHT JOIN", Role::newline},
    {"FULL JOIN", Role::newline},
    {"CROSS JOIN", Role::newline},
    {"NATURAL JOIN", Role::newline},
    {"ASOF JOIN", Role::newline},
    {"CROSS APPLY", Role::newline},
    {"OUTER APPLY", Role::newline},
    // Phrases that keep a clause word from starting a clause where it does not.
    {"FOR UPDATE", Role::reserved},
    {"DO UPDATE", Role::reserved},
    {"DO NOTHING", Role::reserved},
    {"NULLS FIRST", Role::reserved},
    {"NULLS LAST", Role::reserved},
    {"ON UPDATE", Role::reserved},
    {"ON DELETE", Role::reserved},
    {"CHARACTER SET", Role::reserved},
    {"PRIMARY KEY", Role::reserved},
    {"FOREIGN KEY", Role::reserved},
    {"SELECT", Role::top_level},
    {"FROM", Role::top_level},
    {"WHERE", Role::top_level},
    {"HAVING", Role::top_level},
    {"LIMIT", Role::top_level},
    {"OFFSET", Role::top_level},
    {"SET", Role::top_level},
    {"VALUES", Role::top_level},
    {"INSERT", Role::top_level},
    {"UPDATE", Role::top_level},
    {"DELETE", Role::top_level},
    {"WITH", Role::top_level},
    {"RETURNING", Role::top_level},
    {"WINDOW", Role::top_level},
    {"QUALIFY", Role::top_level},
    {"ADD", Role::top_level},
    {"UNION", Role::top_level_no_indent},
    {"INTERSECT", Role::top_level_no_indent},
    {"EXCEPT", Role::top_level_no_indent},
    {"MINUS", Role::top_level_no_indent},
    {"AND", Role::newline},
    {"OR", Role::newline},
    {"XOR", Role::newline},
    {"WHEN", Role::newline},
    {"ELSE", Role::newline},
    {"JOIN", Role::newline},
    {"STRAIGHT_JOIN", Role::newline},
    {"CASE", Role::open},
    {"END", Role::close},
};

// Reserved words written in capitals. Words that are common column names (key, name, type,
// first, ...) are left out: in engines where names are case-sensitive a capital would name
// another column.
constexpr std::string_view reserved_words[] = {
    "ALL",       "ALTER",   "ANALYZE",    "AND",      "ANY",       "ARRAY",        "AS",           "ASC",
    "BEGIN",     "BETWEEN", "BY",         "CASCADE",  "CASE",      "CAST",         "CHECK",        "COLLATE",
    "COLUMN",    "COMMIT",  "CONSTRAINT", "CREATE",   "CROSS",     "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "DATABASE",  "DEFAULT", "DELETE",     "DESC",     "DESCRIBE",  "DISTINCT",     "DROP",         "ELSE",
    "END",       "EXCEPT",  "EXISTS",     "EXPLAIN",  "FALSE",     "FETCH",        "FOR",          "FOREIGN",
    "FROM",      "FULL",    "FUNCTION",   "GRANT",    "GROUP",     "HAVING",       "IF",           "ILIKE",
    "IN",        "INDEX",   "INNER",      "INSERT",   "INTERSECT", "INTERVAL",     "INTO",         "IS",
    "JOIN",      "LATERAL", "LEFT",       "LIKE",     "LIMIT",     "MINUS",        "NATURAL",      "NOT",
    "NULL",      "NULLS",   "OFFSET",     "ON",       "OR",        "ORDER",        "OUTER",        "OVER",
    "PARTITION", "PRIMARY", "PROCEDURE",  "QUALIFY",  "RECURSIVE", "REFERENCES",   "REPLACE",      "RESTRICT",
    "RETURNING", "REVOKE",  "RIGHT",      "ROLLBACK", "SCHEMA",    "SELECT",       "SET",          "SHOW",
    "SOME",      "TABLE",   "THEN",       "TO",       "TRIGGER",   "TRUE",         "TRUNCATE",     "UNION",
    "UNIQUE",    "UPDATE",  "USING",      "VALUES",   "VIEW",      "WHEN",         "WHERE",        "WINDOW",
    "WITH",      "WITHOUT", "XOR",
};

// The reserved word `upper` (a word in capitals) is, spelt from the table; nothing if none.
std::optional<std::string_view> reserved(std::string_view upper) {
  static const std::unordered_set<std::string_view> set(std::begin(reserved_words), std::end(reserved_words));
  auto it = set.find(upper);
  if (it == set.end()) return std::nullopt;
  return *it;
}

std::string_view first_word(std::string_view phrase) { return phrase.substr(0, phrase.find(' ')); }

// The phrases by their first word, each list in table order (longest first).
const std::vector<const Phrase*>* phrases_starting_with(std::string_view upper) {
  static const auto index = [] {
    std::unordered_map<std::string_view, std::vector<const Phrase*>> map;
    for (const Phrase& phrase : phrases) map[first_word(phrase.text)].push_back(&phrase);
    return map;
  }();
  auto it = index.find(upper);
  return it == index.end() ? nullptr : &it->second;
}

struct Item {
  Role role;
  std::string_view text;    // as written (in the text), or a reserved word or phrase (static)
  bool space_before;        // white space or a comment stood before it
  bool newline_before;      // a line feed stood before it
  bool word = false;        // a word, reserved or not
  bool value_word = false;  // a reserved word that is a value (NULL, TRUE, FALSE, END)
};

Role punctuation_role(std::string_view text) {
  if (text == "(") return Role::open;
  if (text == ")") return Role::close;
  if (text == ",") return Role::comma;
  if (text == "." || text == "::") return Role::connector;
  if (text == "[" || text == "]" || text == "{" || text == "}") return Role::other;
  return Role::op;
}

// Turns the tokens into layout items, joining the words of phrases.
// The tokens of a text with look-ahead, read as they are needed: the layout keeps no token
// list, only its items.
class TokenStream {
 public:
  TokenStream(std::string_view sql, const DialectRules& rules) : lexer_(sql, rules, true) {}

  // The token `k` places ahead, or nothing past the end.
  const Token* peek(std::size_t k) {
    Token t;
    while (ahead_.size() <= k && lexer_.next(t)) ahead_.push_back(t);
    return k < ahead_.size() ? &ahead_[k] : nullptr;
  }
  void drop(std::size_t n) { ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<long>(n)); }

 private:
  Lexer lexer_;
  std::deque<Token> ahead_;
};

constexpr std::size_t longest_phrase_word = 16;  // longer words start no phrase and are not reserved

// Turns the tokens into layout items, joining the words of phrases.
std::vector<Item> read_items(std::string_view sql, const DialectRules& rules) {
  TokenStream stream(sql, rules);
  std::vector<Item> items;
  items.reserve(sql.size() / 5 + 16);  // about one item per five bytes of SQL
  bool space = false, newline = false;
  std::array<char, longest_phrase_word> buffer{};
  while (const Token* current = stream.peek(0)) {
    const Token t = *current;
    std::size_t consumed = 1;
    std::string_view text = t.text(sql);
    if (t.kind == TokenKind::whitespace) {
      space = true;
      newline = newline || text.find('\n') != std::string_view::npos;
      stream.drop(1);
      continue;
    }
    Item item{Role::operand, text, space, newline};
    space = newline = false;
    switch (t.kind) {
      case TokenKind::line_comment: item.role = Role::line_comment; break;
      case TokenKind::block_comment: item.role = Role::block_comment; break;
      case TokenKind::semicolon: item.role = Role::semicolon; break;
      case TokenKind::punctuation: item.role = punctuation_role(text); break;
      case TokenKind::other: item.role = Role::other; break;
      case TokenKind::word: {
        item.word = true;
        if (text.size() > longest_phrase_word) break;
        for (std::size_t k = 0; k < text.size(); ++k) {
          char c = text[k];
          buffer[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        const std::string_view up(buffer.data(), text.size());
        // The longest phrase starting here; its words may be apart by white space only.
        if (const auto* candidates = phrases_starting_with(up)) {
          for (const Phrase* phrase : *candidates) {
            std::string_view rest = phrase->text;
            std::size_t k = 0;  // look-ahead position of the word being matched
            bool matched = true;
            while (!rest.empty()) {
              std::string_view word = first_word(rest);
              rest.remove_prefix(std::min(rest.size(), word.size() + 1));
              if (k > 0) {
                while (stream.peek(k) && stream.peek(k)->kind == TokenKind::whitespace) ++k;
              }
              const Token* w = stream.peek(k);
              if (!w || w->kind != TokenKind::word || !equals_ignoring_case(w->text(sql), word)) {
                matched = false;
                break;
              }
              ++k;
            }
            if (!matched) continue;
            item.role = phrase->role;
            item.text = phrase->text;
            consumed = k;
            break;
          }
        }
        if (item.role == Role::operand) {
          if (auto word = reserved(up)) {
            item.role = Role::reserved;
            item.text = *word;
          }
        }
        item.value_word = up == "NULL" || up == "TRUE" || up == "FALSE" || up == "END";
        break;
      }
      default: break;  // operand
    }
    stream.drop(consumed);
    items.push_back(item);
  }
  return items;
}

class Layout {
 public:
  Layout(const std::vector<Item>& items, const FormatOptions& options) : items_(items), options_(options) {}

  std::string run() {
    for (std::size_t i = 0; i < items_.size(); ++i) place(i);
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    return std::move(out_);
  }

 private:
  enum class Frame : std::uint8_t { top_level, block, inline_block };
  struct Open {
    Frame frame;
    bool is_case;
    std::size_t levels = 0;         // indented frames up to and including this one
    std::size_t inline_frames = 0;  // inline blocks up to and including this one
  };

  // Deeper blocks are laid out at this depth: indentation that grew with nesting would make
  // the layout of a text of n parentheses n * n bytes long.
  static constexpr std::size_t max_indent_levels = 32;

  void push(Frame frame, bool is_case) {
    Open o{frame, is_case};
    if (!stack_.empty()) {
      o.levels = stack_.back().levels;
      o.inline_frames = stack_.back().inline_frames;
    }
    (frame == Frame::inline_block ? o.inline_frames : o.levels) += 1;
    stack_.push_back(o);
  }

  void place(std::size_t i) {
    const Item& item = items_[i];
    switch (item.role) {
      case Role::line_comment:
        if (item.newline_before) newline();
        write(item.text, true, item);
        // Always a real line feed, inline mode too: the comment runs to the end of its line.
        trim_spaces();
        out_ += '\n';
        line_start_ = true;
        break;
      case Role::block_comment:
        if (item.newline_before && !options_.inline_mode) {
          newline();
          write(item.text, true, item);
          newline();
        } else {
          write(item.text, true, item);
        }
        break;
      case Role::top_level:
        decrease_top_level();
        newline();
        write(item.text, space_before(item), item);
        push(Frame::top_level, false);
        last_clause_ = item.text;
        newline();
        break;
      case Role::top_level_no_indent:
        decrease_top_level();
        newline();
        write(item.text, space_before(item), item);
        newline();
        break;
      case Role::newline:
        if (item.text == "AND" && between_) {
          between_ = false;  // BETWEEN a AND b stays on one line
          write(item.text, space_before(item), item);
        } else if (in_inline_block()) {
          write(item.text, space_before(item), item);
        } else {
          newline();
          write(item.text, space_before(item), item);
        }
        break;
      case Role::open: {
        bool is_case = item.text == "CASE";
        write(item.text, space_before(item), item);
        bool inline_block = options_.inline_mode || in_inline_block() || fits_inline(i);
        push(inline_block ? Frame::inline_block : Frame::block, is_case);
        if (!inline_block && !is_case) newline();
        break;
      }
      case Role::close: {
        bool is_end = item.text == "END";
        auto opener = std::find_if(stack_.rbegin(), stack_.rend(), [](const Open& o) { return o.frame != Frame::top_level; });
        if (opener == stack_.rend() || opener->is_case != is_end) {
          write(item.text, space_before(item), item);  // nothing to close: END of a block
          break;
        }
        bool was_inline = opener->frame == Frame::inline_block;
        stack_.erase(std::next(opener).base(), stack_.end());
        if (!was_inline) newline();
        write(item.text, space_before(item), item);
        break;
      }
      case Role::comma:
        write(item.text, false, item);
        if (!options_.inline_mode && !in_inline_block() && last_clause_ != "LIMIT") newline();
        break;
      case Role::semicolon:
        write(item.text, false, item);
        stack_.clear();
        between_ = false;
        last_clause_ = {};
        trim_spaces();
        out_.append(options_.lines_after_statement, '\n');
        line_start_ = true;
        break;
      default:
        if (item.role == Role::reserved && item.text == "BETWEEN") between_ = true;
        write(item.text, space_before(item), item);
        break;
    }
  }

  // A block stays on one line when, up to its matching close, it is short and holds no
  // clause keyword, comment or semicolon.
  bool fits_inline(std::size_t open) const {
    std::size_t length = items_[open].text.size();
    int depth = 1;
    for (std::size_t j = open + 1; j < items_.size(); ++j) {
      const Item& it = items_[j];
      switch (it.role) {
        case Role::top_level:
        case Role::top_level_no_indent:
        case Role::semicolon:
        case Role::line_comment:
        case Role::block_comment: return false;
        default: break;
      }
      length += it.text.size() + (it.space_before ? 1 : 0);
      if (length > options_.max_inline_block) return false;
      if (it.role == Role::open) ++depth;
      if (it.role == Role::close && --depth == 0) return true;
    }
    return false;
  }

  bool in_inline_block() const { return !stack_.empty() && stack_.back().inline_frames > 0; }

  void decrease_top_level() {
    if (!stack_.empty() && stack_.back().frame == Frame::top_level) stack_.pop_back();
  }

  bool is_operand(const Item& item) const {
    switch (item.role) {
      case Role::operand: return true;
      case Role::close: return true;
      case Role::reserved: return item.value_word;
      case Role::other: return item.text == "]" || item.text == "}";
      default: return false;
    }
  }

  bool space_before(const Item& item) const {
    if (prev_ == nullptr) return false;
    const Item& p = *prev_;
    if (prev_unary_ || p.role == Role::connector) return false;
    if (p.role == Role::open && p.text == "(") return false;
    if (item.role == Role::connector) return false;
    // Characters with no role here (a backtick where it quotes nothing) keep their spacing.
    if (p.role == Role::other || item.role == Role::other) return item.space_before;
    if (item.role == Role::close && item.text == ")") return false;
    // A prefix glued to its string stays glued: N'x', X'0a', _utf8'x' are one literal, and
    // N 'x' would name a column N. So does a subscript to what it indexes: a[1].
    if (item.role == Role::operand && !item.word && !item.space_before && (p.word || is_operand(p)) &&
        (item.text.front() == '\'' || item.text.front() == '"' || item.text.front() == '[')) {
      return false;
    }
    if (item.text == "(" || item.text == "[") {
      // count(a) stays glued, IN (1, 2) keeps its space: as written after a name.
      if (p.word || is_operand(p)) return item.space_before;
    }
    return true;
  }

  void write(std::string_view text, bool space, const Item& item) {
    if (line_start_) {
      if (!out_.empty() && !options_.inline_mode) {
        out_.append(indent() * options_.indent_width, ' ');
      }
      line_start_ = false;
    } else if (space && !out_.empty() && out_.back() != ' ' && out_.back() != '\n') {
      out_ += ' ';
    }
    out_ += text;
    // A sign directly before its operand: -1, +x.
    prev_unary_ =
        item.role == Role::op && (text == "-" || text == "+" || text == "~") && (prev_ == nullptr || !is_operand(*prev_));
    prev_ = &item;
  }

  // Ends the line; in inline mode the spacing rules alone separate the tokens.
  void newline() {
    if (options_.inline_mode) return;
    trim_spaces();
    if (!out_.empty() && out_.back() != '\n') {
      out_ += '\n';
      line_start_ = true;
    }
  }

  void trim_spaces() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
  }

  std::size_t indent() const { return stack_.empty() ? 0 : std::min(stack_.back().levels, max_indent_levels); }

  const std::vector<Item>& items_;
  const FormatOptions& options_;
  std::vector<Open> stack_;
  std::string out_;
  const Item* prev_ = nullptr;
  bool prev_unary_ = false;
  bool line_start_ = true;
  bool between_ = false;
  std::string_view last_clause_;
};

}  // namespace

std::string format_sql(std::string_view sql, const DialectRules& rules, const FormatOptions& options) {
  auto items = read_items(sql, rules);
  return Layout(items, options).run();
}

}  // namespace tessalune::query

#include "query/statement.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "query/keywords.hpp"

namespace tessalune::query {

namespace {

// What a statement is, by its leading words.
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

// Words that may start a statement, and the class each gives. Words not listed with a class
// of their own are writing statements.
struct Starter {
  std::string_view word;
  StatementClass kind;
  bool stands_alone;  // a complete statement by itself ("COMMIT")
};

constexpr auto q = StatementClass::query;
constexpr auto w = StatementClass::write;

constexpr Starter starters[] = {
    {"SELECT", q, false},
    {"WITH", q, false},
    {"VALUES", q, false},
    {"TABLE", q, false},
    {"OPEN", StatementClass::cursor, false},
    {"CLOSE", StatementClass::cursor, false},
    {"FETCH", StatementClass::cursor, false},
    {"SHOW", StatementClass::show, false},
    {"USE", StatementClass::use, false},
    {"DESCRIBE", StatementClass::describe, false},
    {"DESC", StatementClass::describe, false},
    {"EXPLAIN", StatementClass::explain, false},
    {"LIST", StatementClass::list, false},
    {"INSERT", w, false},
    {"UPDATE", w, false},
    {"DELETE", w, false},
    {"MERGE", w, false},
    {"REPLACE", w, false},
    {"UPSERT", w, false},
    {"CREATE", w, false},
    {"ALTER", w, false},
    {"DROP", w, false},
    {"TRUNCATE", w, false},
    {"RENAME", w, false},
    {"COMMENT", w, false},
    {"GRANT", w, false},
    {"REVOKE", w, false},
    {"DENY", w, false},
    {"SET", w, false},
    {"RESET", w, false},
    {"PRAGMA", w, false},
    {"ANALYZE", w, true},
    {"ANALYSE", w, true},
    {"VACUUM", w, true},
    {"REINDEX", w, false},
    {"CLUSTER", w, true},
    {"CALL", w, false},
    {"EXEC", w, false},
    {"EXECUTE", w, false},
    {"COPY", w, false},
    {"LOAD", w, false},
    {"INSTALL", w, false},
    {"ATTACH", w, false},
    {"DETACH", w, false},
    {"BEGIN", w, true},
    {"START", w, false},
    {"COMMIT", w, true},
    {"END", w, true},
    {"ROLLBACK", w, true},
    {"ABORT", w, true},
    {"SAVEPOINT", w, false},
    {"RELEASE", w, false},
    {"PREPARE", w, false},
    {"DEALLOCATE", w, false},
    {"LOCK", w, false},
    {"UNLOCK", w, false},
    {"CACHE", w, false},
    {"UNCACHE", w, false},
    {"OPTIMIZE", w, false},
    {"LISTEN", w, false},
    {"NOTIFY", w, false},
    {"UNLISTEN", w, false},
    {"KILL", w, false},
    {"DECLARE", w, false},
    {"DISCARD", w, false},
    {"CHECKPOINT", w, true},
    {"REFRESH", w, false},
    {"MSCK", w, false},
    {"SYSTEM", w, false},
    {"FLUSH", w, false},
    {"HANDLER", w, false},
    {"DO", w, false},
    {"CHECK", w, false},
    {"REPAIR", w, false},
    {"PURGE", w, false},
    {"EXCHANGE", w, false},
    {"WATCH", w, false},
    {"EXISTS", w, false},
    {"PRINT", w, false},
    {"WAITFOR", w, false},
    {"RAISERROR", w, false},
    {"THROW", w, true},
    {"IF", w, false},
    {"WHILE", w, false},
    {"DBCC", w, false},
    {"BACKUP", w, false},
    {"RESTORE", w, false},
    {"BULK", w, false},
    {"EXPORT", w, false},
    {"IMPORT", w, false},
    {"SUMMARIZE", w, false},
    {"PIVOT", w, false},
    {"UNPIVOT", w, false},
    {"FORCE", w, false},
};

// DuckDB also reads a query that starts with its FROM clause.
constexpr Starter duckdb_from{"FROM", q, false};

const Starter* find_starter(std::string_view word, Dialect dialect) {
  for (const auto& s : starters) {
    if (equals_ignoring_case(word, s.word)) return &s;
  }
  if (dialect == Dialect::duckdb && equals_ignoring_case(word, duckdb_from.word)) return &duckdb_from;
  return nullptr;
}

// The code tokens of one statement (no whitespace, no comments), and what the statement holds.
struct Code {
  std::string_view text;
  const std::vector<Token>& tokens;
  std::vector<std::size_t> index;  // positions in `tokens`
  bool executable_comment = false;

  [[nodiscard]] std::size_t size() const { return index.size(); }
  [[nodiscard]] const Token& at(std::size_t i) const { return tokens[index[i]]; }
  [[nodiscard]] std::string_view text_at(std::size_t i) const { return at(i).text(text); }
  [[nodiscard]] bool is_word(std::size_t i, std::string_view word) const {
    return i < size() && at(i).kind == TokenKind::word && equals_ignoring_case(text_at(i), word);
  }
  [[nodiscard]] bool is_punct(std::size_t i, char c) const {
    return i < size() && at(i).kind == TokenKind::punctuation && text_at(i).size() == 1 && text_at(i)[0] == c;
  }
};

// Whether a query writes after all: a data-modifying statement inside it (a CTE that inserts,
// updates, deletes or merges) or SELECT ... INTO, which creates a table or writes a file.
bool query_writes(const Code& code, std::size_t from) {
  for (std::size_t i = from; i < code.size(); ++i) {
    if (code.at(i).kind != TokenKind::word) continue;
    // A word followed by "(" is a function call: MySQL's INSERT(str, pos, len, new).
    bool call = code.is_punct(i + 1, '(');
    if (code.is_word(i, "INTO")) return true;
    if (!call && (code.is_word(i, "INSERT") || code.is_word(i, "DELETE") || code.is_word(i, "MERGE"))) {
      return true;
    }
    // FOR UPDATE and FOR NO KEY UPDATE lock rows; they do not change them.
    if (!call && code.is_word(i, "UPDATE") && !(i > from && (code.is_word(i - 1, "FOR") || code.is_word(i - 1, "KEY")))) {
      return true;
    }
  }
  return false;
}

bool classify_read_only(const Code& code, std::size_t first, Dialect dialect);

// EXPLAIN [options] statement | EXPLAIN table. EXPLAIN ANALYZE runs the statement it
// explains (PostgreSQL, MySQL, DuckDB, Trino), so it is as read-only as that statement.
bool explain_read_only(const Code& code, std::size_t first, Dialect dialect) {
  bool analyze = false;
  auto analyze_word = [&](std::size_t i) { return code.is_word(i, "ANALYZE") || code.is_word(i, "ANALYSE"); };
  auto disabled = [&](std::size_t i) {  // ANALYZE false / off / 0 in an option list
    return code.is_word(i, "FALSE") || code.is_word(i, "OFF") || (i < code.size() && code.text_at(i) == "0");
  };
  for (std::size_t i = first + 1; i < code.size(); ++i) {
    if (code.is_punct(i, '(') && !(code.is_word(i + 1, "SELECT") || code.is_word(i + 1, "WITH") ||
                                   code.is_word(i + 1, "VALUES") || code.is_punct(i + 1, '('))) {
      // An option list: ( ANALYZE, COSTS OFF ) or ( TYPE LOGICAL ).
      int depth = 0;
      for (; i < code.size(); ++i) {
        if (code.is_punct(i, '(')) ++depth;
        if (code.is_punct(i, ')') && --depth == 0) break;
        if (analyze_word(i) && !disabled(i + 1)) analyze = true;
      }
      continue;
    }
    if (analyze_word(i)) {
      analyze = true;
      continue;
    }
    bool starts_statement =
        code.is_punct(i, '(') || (code.at(i).kind == TokenKind::word && find_starter(code.text_at(i), dialect) != nullptr);
    if (starts_statement) return !analyze || classify_read_only(code, i, dialect);
  }
  return true;  // EXPLAIN of a table: describes it
}

bool classify_read_only(const Code& code, std::size_t first, Dialect dialect) {
  if (code.is_punct(first, '(')) return !query_writes(code, first);
  const Starter* starter = find_starter(code.text_at(first), dialect);
  if (starter == nullptr) return false;
  switch (starter->kind) {
    case StatementClass::query: return !query_writes(code, first);
    case StatementClass::explain: return explain_read_only(code, first, dialect);
    case StatementClass::write: return false;
    default: return true;
  }
}

// Checks one statement; the position (in the code) of the offending token on a fault.
std::optional<std::size_t> check(const Code& code, Dialect dialect) {
  int depth = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code.at(i).kind == TokenKind::other) return i;
    if (code.is_punct(i, '(')) ++depth;
    if (code.is_punct(i, ')') && --depth < 0) return i;
  }
  if (depth != 0) return code.size() - 1;
  if (code.size() == 0) return std::nullopt;  // MySQL executable comment only
  if (code.is_punct(0, '(')) return std::nullopt;
  if (code.at(0).kind != TokenKind::word) return 0;
  const Starter* starter = find_starter(code.text_at(0), dialect);
  if (starter == nullptr) return 0;
  if (code.size() == 1 && !starter->stands_alone) return 0;
  return std::nullopt;
}

}  // namespace

StatementReader::StatementReader(std::string_view text, Dialect dialect)
    : text_(text), dialect_(dialect), lexer_(text, dialect_rules(dialect)) {}

bool StatementReader::next(Statement& out) {
  while (!done_ && !failed_) {
    tokens_.clear();
    Token token;
    bool semicolon = false;
    while (lexer_.next(token)) {
      if (token.kind == TokenKind::semicolon) {
        semicolon = true;
        break;
      }
      tokens_.push_back(token);
    }
    if (lexer_.error() != nullptr) {
      failed_ = true;
      return false;
    }
    done_ = !semicolon;

    Code code{text_, tokens_, {}, false};
    std::size_t first = tokens_.size(), last = tokens_.size();  // significant range
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Token& t = tokens_[i];
      if (t.is_trivia() && !t.server_comment) continue;
      if (first == tokens_.size()) first = i;
      last = i + 1;
      if (t.is_trivia()) {
        if (t.text(text_).starts_with("/*!")) code.executable_comment = true;
        continue;
      }
      code.index.push_back(i);
    }
    if (first == tokens_.size() || (code.size() == 0 && !code.executable_comment)) continue;
    if (check(code, dialect_)) {
      failed_ = true;
      return false;
    }
    out.begin = first;
    out.end = last;
    // Code in a MySQL executable comment runs on the server: nothing vouches for it.
    out.read_only = !code.executable_comment && code.size() > 0 && classify_read_only(code, 0, dialect_);
    return true;
  }
  return false;
}

}  // namespace tessalune::query

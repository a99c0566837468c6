/*
 * Decides whether a word is a keyword by folding it to ASCII capitals and searching a sorted copy
 * of one fixed list. The copy is built on the first lookup and shared by later ones. The same
 * folding serves the two general helpers, so comparing words and looking them up agree on what
 * counts as equal. Nothing here depends on the dialect or the locale.
 */
#include "query/keywords.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tessalune::query {

namespace {

// Words the statement tools recognise as keywords. A word missing here is a plain name: it
// decides, for example, whether "USE name" switches to a database named `name`.
constexpr std::string_view keyword_list[] = {
    "ABORT", "ABS", "ACCESS", "ACTION", "ADD", "ADMIN", "AFTER", "AGGREGATE", "ALL", "ALTER",
    "ALWAYS", "ANALYSE", "ANALYZE", "AND", "ANTI", "ANY", "APPLY", "ARRAY", "AS", "ASC",
    "ASOF", "ATTACH", "AUTHORIZATION", "AUTO_INCREMENT", "AUTOINCREMENT", "AVG", "BEFORE",
    "BEGIN", "BETWEEN", "BIGINT", "BINARY", "BLOB", "BOOLEAN", "BOTH", "BY", "CACHE", "CALL",
    "CALLED", "CASCADE", "CASE", "CAST", "CATALOG", "CHANGE", "CHAR", "CHARACTER", "CHARSET",
    "CHECK", "CHECKPOINT", "CLOSE", "CLUSTER", "COALESCE", "COLLATE", "COLLATION", "COLUMN",
    "COLUMNS", "COMMENT", "COMMIT", "COMMITTED", "CONFLICT", "CONNECTION", "CONSTRAINT",
    "CONTINUE", "COPY", "COUNT", "CREATE", "CROSS", "CSV", "CUBE", "CURRENT", "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "CYCLE", "DATA", "DATABASE",
    "DATABASES", "DATE", "DATETIME", "DAY", "DEALLOCATE", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DEFERRED", "DELETE", "DELIMITER", "DESC", "DESCRIBE", "DETACH", "DICTIONARY",
    "DISCARD", "DISTINCT", "DIV", "DO", "DOUBLE", "DROP", "DUPLICATE", "EACH", "ELSE", "ELSEIF",
    "ENCODING", "END", "ENGINE", "ENUM", "ESCAPE", "EVENT", "EXCEPT", "EXCLUDE", "EXCLUSIVE",
    "EXEC", "EXECUTE", "EXISTS", "EXPLAIN", "EXTENSION", "EXTERNAL", "EXTRACT", "FALSE", "FETCH",
    "FIELDS", "FILE", "FILTER", "FINAL", "FIRST", "FLOAT", "FLUSH", "FOLLOWING", "FOR", "FORCE",
    "FOREIGN", "FORMAT", "FROM", "FULL", "FULLTEXT", "FUNCTION", "FUNCTIONS", "GENERATED",
    "GLOBAL", "GRANT", "GRANTS", "GROUP", "GROUPING", "HANDLER", "HAVING", "HISTORY", "HOUR",
    "IDENTITY", "IF", "IGNORE", "ILIKE", "IMMEDIATE", "IN", "INCLUDE", "INDEX", "INDEXES",
    "INHERIT", "INNER", "INOUT", "INSERT", "INSTALL", "INT", "INTEGER", "INTERSECT", "INTERVAL",
    "INTO", "IS", "ISOLATION", "JOIN", "JSON", "KEY", "KEYS", "KILL", "LANGUAGE", "LAST",
    "LATERAL", "LEADING", "LEFT", "LEVEL", "LIKE", "LIMIT", "LIST", "LISTEN", "LOAD", "LOCAL",
    "LOCK", "LOCKS", "MATCHED", "MATERIALIZED", "MAX", "MERGE", "MIN", "MINUTE", "MODIFY",
    "MONTH", "MSCK", "NAMES", "NATURAL", "NEXT", "NO", "NOT", "NOTHING", "NOTIFY", "NOWAIT",
    "NULL", "NULLIF", "NULLS", "NUMERIC", "OBJECTS", "OF", "OFF", "OFFSET", "ON", "ONLY",
    "OPEN", "OPTIMIZE", "OPTION", "OPTIONS", "OR", "ORDER", "OUT", "OUTER", "OUTFILE", "OVER",
    "OVERWRITE", "OWNER", "PARTITION", "PARTITIONS", "PASSWORD", "PERCENT", "PIVOT", "PLAN",
    "POLICY", "PRAGMA", "PRECEDING", "PRECISION", "PREPARE", "PRIMARY", "PRIVILEGES",
    "PROCEDURE", "PROCESSLIST", "PUBLIC", "PURGE", "QUALIFY", "QUERY", "RANGE", "READ", "REAL",
    "RECURSIVE", "REFERENCES", "REFRESH", "REINDEX", "RELEASE", "RENAME", "REPAIR", "REPEATABLE",
    "REPLACE", "RESET", "RESTRICT", "RETURN", "RETURNING", "RETURNS", "REVOKE", "RIGHT", "ROLE",
    "ROLLBACK", "ROLLUP", "ROW", "ROWS", "SAMPLE", "SAVEPOINT", "SCHEMA", "SCHEMAS", "SEARCH",
    "SECOND", "SELECT", "SEMI", "SEQUENCE", "SERIALIZABLE", "SESSION", "SET", "SETTINGS",
    "SHARE", "SHOW", "SMALLINT", "SOME", "START", "STATUS", "STORED", "STRAIGHT_JOIN", "SUM",
    "SYSTEM", "TABLE", "TABLES", "TABLESAMPLE", "TEMP", "TEMPORARY", "TEXT", "THEN", "TIES",
    "TIME", "TIMESTAMP", "TO", "TOP", "TRAILING", "TRANSACTION", "TRIGGER", "TRIM", "TRUE",
    "TRUNCATE", "TYPE", "UNBOUNDED", "UNCACHE", "UNION", "UNIQUE", "UNKNOWN", "UNLISTEN",
    "UNLOCK", "UNLOGGED", "UNNEST", "UNPIVOT", "UNSIGNED", "UPDATE", "UPSERT", "USAGE", "USE",
    "USER", "USING", "VACUUM", "VALUE", "VALUES", "VARCHAR", "VARIABLES", "VERBOSE", "VIEW",
    "VIEWS", "VIRTUAL", "VOLATILE", "WAREHOUSE", "WHEN", "WHERE", "WINDOW", "WITH", "WITHIN",
    "WITHOUT", "WORK", "WRITE", "YEAR", "ZONE",
};

// Also the size of the lookup buffer in keyword_of, so a keyword longer than this added to the
// list would never be found unless the limit is raised too.
constexpr std::size_t longest_keyword = 24;  // longer words are never keywords

// Sorting here frees the list above from having to be in byte order, and it is not: AUTO_INCREMENT
// stands before AUTOINCREMENT, though '_' sorts after 'I'. The binary search in keyword_of would
// be unreliable without it. The local static is initialised once, even when several threads make
// the first call.
const std::vector<std::string_view>& sorted_keywords() {
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(std::begin(keyword_list), std::end(keyword_list));
    std::sort(v.begin(), v.end());
    return v;
  }();
  return sorted;
}

// Touches only a to z, so the bytes of multi-byte UTF-8 characters pass through unchanged and a
// word keeps its length.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ascii_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = upper(c);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Folding keeps lengths, so words of different size cannot match; this also keeps b[i] in range
  // below. Two empty words are equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> keyword_of(std::string_view word) {
  // Must come before the copy: it keeps the writes inside the fixed buffer, which spares an
  // allocation per lookup.
  if (word.empty() || word.size() > longest_keyword) return std::nullopt;
  std::array<char, longest_keyword> buffer{};
  for (std::size_t i = 0; i < word.size(); ++i) buffer[i] = upper(word[i]);
  // Covers just the letters copied, not the zero bytes that fill the rest of the buffer.
  std::string_view key(buffer.data(), word.size());
  const auto& keywords = sorted_keywords();
  // Finds the first keyword not less than the key. "create" becomes CREATE and lands on its entry;
  // "created" lands on CROSS, which differs, so it is a plain name; "zzz" sorts after ZONE and
  // gives end(), hence the test before dereferencing.
  auto it = std::lower_bound(keywords.begin(), keywords.end(), key);
  // Returns the list's entry rather than key, which points into the local buffer and would dangle.
  // The entry views a string literal, so callers may keep it after `word` is gone.
  if (it != keywords.end() && *it == key) return *it;
  return std::nullopt;
}

}  // namespace tessalune::query

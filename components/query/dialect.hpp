#pragma once
// SQL dialects of the text tools, and the choice of dialect by engine kind.
//
// The 22 SQL engine kinds map onto nine dialect families. A family fixes how its text is cut
// into tokens: which quotes delimit strings and identifiers, whether backslashes escape,
// which comment forms exist and whether block comments nest.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessalune::query {

enum class Dialect {
  sqlite,
  postgresql,
  mysql,
  mssql,
  clickhouse,
  bigquery,
  ansi,
  databricks,
  duckdb,
};

// Lexical rules of one dialect family. Plain data: every rule is a switch the tokenizer reads.
struct DialectRules {
  bool backslash_escapes = false;         // '\' escapes the next character in quoted strings
  bool double_quote_string = false;       // "..." is a string, not an identifier
  bool backtick_identifiers = false;      // `...` quotes an identifier
  bool bracket_identifiers = false;       // [...] quotes an identifier
  bool dollar_quoting = false;            // $tag$ ... $tag$ strings
  bool escape_string_prefix = false;      // E'...' strings with backslash escapes
  bool triple_quoted = false;             // '''...''' and """...""" strings
  bool raw_prefix = false;                // r'...' strings in which a backslash is an ordinary character
  bool hash_comments = false;             // '#' starts a comment to the end of the line
  bool nested_comments = false;           // /* /* */ */ nests
  bool dash_comment_needs_space = false;  // "--" is a comment only before white space or the end
  bool executable_comments = false;       // /*! ... */ is code the server runs
  bool hash_words = false;                // #name is a (temporary table) name
};

// Number of SQL engine kinds; the kind's position indexes `dialect_for_kind`.
inline constexpr std::size_t database_kind_count = 22;

// Display names of the SQL engine kinds, in the order of the data model ("db" argument).
extern const std::array<std::string_view, database_kind_count> database_kind_names;

// The dialect of the kind at `index` (0 SQLite ... 21 R2 SQL). `index` must be below 22.
[[nodiscard]] Dialect dialect_for_kind(std::size_t index);

// The position of a kind by its exact display name ("PostgreSQL", "Manticore Search", ...);
// nothing for any other text, letter case included.
[[nodiscard]] std::optional<std::size_t> database_kind_index(std::string_view name);

// The dialect of a kind by its exact display name; nothing for an unknown name.
[[nodiscard]] std::optional<Dialect> dialect_for_kind_name(std::string_view name);

// The lexical rules of a dialect.
[[nodiscard]] const DialectRules& dialect_rules(Dialect dialect);

// Rules of the dialect-free formatter: the quoting the families share ('' and "" with
// doubling, backticks, [names], $tag$ strings, # and -- comments), with or without backslash
// escapes.
[[nodiscard]] const DialectRules& generic_rules(bool backslash_escapes = false);

}  // namespace tessalune::query

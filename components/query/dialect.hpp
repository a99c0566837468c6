#pragma once
// SQL dialects of the text tools and how each writes a string literal. Which kind speaks which
// dialect is a column of the table of kinds (config/kinds.hpp).
//
// The 22 SQL engine kinds map onto nine dialect families. A family fixes how its text is cut
// into tokens: which quotes delimit strings and identifiers, whether backslashes escape,
// which comment forms exist and whether block comments nest.
#include <array>
#include <cstddef>
#include <cstdint>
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

// How a dialect writes a quoted string literal.
enum class LiteralStyle : std::uint8_t {
  standard,         // '' for a quote, every other byte as it is; no NUL (PostgreSQL, SQLite, SQL Server, ...)
  backslash,        // '' for a quote, \\ for a backslash, \0 for NUL (MySQL family, ClickHouse family)
  backslash_quote,  // \' for a quote, \\ for a backslash; no NUL (BigQuery, Databricks: '' is no quote there)
};

// The literal style of a dialect family.
[[nodiscard]] constexpr LiteralStyle literal_style(Dialect dialect) {
  switch (dialect) {
    case Dialect::mysql:
    case Dialect::clickhouse: return LiteralStyle::backslash;
    case Dialect::bigquery:
    case Dialect::databricks: return LiteralStyle::backslash_quote;
    case Dialect::sqlite:
    case Dialect::postgresql:
    case Dialect::mssql:
    case Dialect::ansi:
    case Dialect::duckdb: return LiteralStyle::standard;
  }
  return LiteralStyle::standard;
}

// The lexical rules of a dialect.
[[nodiscard]] const DialectRules& dialect_rules(Dialect dialect);

// Rules of the dialect-free formatter: the quoting the families share ('' and "" with
// doubling, backticks, [names], $tag$ strings, # and -- comments), with or without backslash
// escapes.
[[nodiscard]] const DialectRules& generic_rules(bool backslash_escapes = false);

}  // namespace tessalune::query

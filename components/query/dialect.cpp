#include "query/dialect.hpp"

namespace tessalune::query {

namespace {

DialectRules make(auto&& set) {
  DialectRules rules;
  set(rules);
  return rules;
}

// One entry per Dialect, in the enum's order.
const std::array<DialectRules, 9> rules_table = {
    make([](DialectRules& r) {  // sqlite: "" identifiers, `` and [] accepted as well
      r.backtick_identifiers = true;
      r.bracket_identifiers = true;
    }),
    make([](DialectRules& r) {  // postgresql
      r.dollar_quoting = true;
      r.escape_string_prefix = true;
      r.nested_comments = true;
    }),
    make([](DialectRules& r) {  // mysql (default sql_mode: "" is a string)
      r.backslash_escapes = true;
      r.double_quote_string = true;
      r.backtick_identifiers = true;
      r.hash_comments = true;
      r.dash_comment_needs_space = true;
      r.executable_comments = true;
    }),
    make([](DialectRules& r) {  // mssql
      r.bracket_identifiers = true;
      r.nested_comments = true;
      r.hash_words = true;
    }),
    make([](DialectRules& r) {  // clickhouse
      r.backslash_escapes = true;
      r.backtick_identifiers = true;
      r.dollar_quoting = true;
      r.hash_comments = true;
    }),
    make([](DialectRules& r) {  // bigquery
      r.backslash_escapes = true;
      r.double_quote_string = true;
      r.backtick_identifiers = true;
      r.triple_quoted = true;
      r.hash_comments = true;
    }),
    make([](DialectRules&) {}),  // ansi
    make([](DialectRules& r) {   // databricks
      r.backslash_escapes = true;
      r.double_quote_string = true;
      r.backtick_identifiers = true;
      r.raw_prefix = true;
      r.nested_comments = true;
    }),
    make([](DialectRules& r) {  // duckdb
      r.dollar_quoting = true;
      r.escape_string_prefix = true;
      r.nested_comments = true;
    }),
};

// '#' reads as a comment: where it is an operator instead, the formatter then only adds a
// line break after it, while reading a MySQL comment as code would join the next line to it.
// [...] reads as one token: a SQL Server name such as [from] must not be laid out as a
// clause, and an array subscript a[1] comes through unchanged as well.
const DialectRules generic = make([](DialectRules& r) {
  r.backtick_identifiers = true;
  r.bracket_identifiers = true;
  r.dollar_quoting = true;
  r.hash_comments = true;
});

const DialectRules generic_backslash = make([](DialectRules& r) {
  r = generic;
  r.backslash_escapes = true;
});

}  // namespace

const DialectRules& dialect_rules(Dialect dialect) { return rules_table[static_cast<std::size_t>(dialect)]; }

const DialectRules& generic_rules(bool backslash_escapes) { return backslash_escapes ? generic_backslash : generic; }

}  // namespace tessalune::query

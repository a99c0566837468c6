#pragma once
// Statement analysis of the SQL editor: where each statement of a text lies, whether a text
// only reads, and whether statements change the schema or the current database. Pure
// functions of their arguments; none of them touches a connection.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "query/dialect.hpp"
#include "query/tokenizer.hpp"

namespace tessalune::query {

// End column of the last statement of a text: it reaches to the end of its line, however the
// editor lays it out (2^53 - 1, the largest integer a page number holds exactly).
inline constexpr std::uint64_t last_statement_end_column = 9007199254740991ULL;

// Where one statement lies: its first character, and the position just after its last one
// (the terminating semicolon belongs to the statement). Lines and columns count from 1.
struct StatementPosition {
  std::uint64_t start_line = 1;
  std::uint64_t start_column = 1;
  std::uint64_t end_line = 1;
  std::uint64_t end_column = 1;
  friend bool operator==(const StatementPosition&, const StatementPosition&) = default;
};

// What a batch of statements did to the schema: `table` when it creates, alters or drops a
// database, schema, table or view or switches the current one (the schema tree must be read
// again); `suggest` when completions may have changed (functions, indexes, types too).
struct DdlType {
  bool table = false;
  bool suggest = false;
  friend bool operator==(const DdlType&, const DdlType&) = default;
};

// True when every statement of the text is of a read-only kind (a text with no statement is
// read-only); false when one writes or when the text does not parse. Never fails.
[[nodiscard]] bool statement_readonly(Dialect dialect, std::string_view sql);

// The position of each statement, in text order; the last one's end column is
// `last_statement_end_column`. Fails only when the text cannot be tokenized (the answer to
// the page is then null).
[[nodiscard]] Result<std::vector<StatementPosition>, TokenizeError> statements_position(Dialect dialect, std::string_view sql);

// The schema flags of a batch, judged by the first two words of each text. Texts that cannot
// be tokenized contribute nothing. Never fails.
[[nodiscard]] DdlType ddl_type(Dialect dialect, std::span<const std::string> sqls);

}  // namespace tessalune::query

#pragma once
// How the engines reached over HTTP run a transaction's list of texts: one after another with
// nothing around them, or bracketed by an opening and a commit text, with a rollback text after
// the first failing one. Each text runs to its end before the next is sent; texts after a failure
// are never sent. The arms hold their client locks around these calls as each engine needs.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"

namespace tessalune::database {

// Runs one text on the engine and drops whatever it returns.
using TextRunner = std::function<Task<Result<void, DatabaseError>>(std::string)>;

struct BracketTexts {
  std::string_view open;
  std::string_view commit;
  std::string_view rollback;
  // When the rollback fails too: true answers the rollback's failure, false the statement's.
  bool rollback_failure_wins;
};

inline constexpr BracketTexts databend_brackets{"BEGIN", "COMMIT", "ROLLBACK", true};
// Trino's and Presto's runners trim the trailing ";" before sending.
inline constexpr BracketTexts trino_brackets{"START TRANSACTION;", "COMMIT;", "ROLLBACK;", true};
inline constexpr BracketTexts databricks_brackets{"BEGIN TRANSACTION", "COMMIT TRANSACTION", "ROLLBACK TRANSACTION", false};

// The texts in order; the first failure ends the run and nothing is undone.
[[nodiscard]] Task<Result<void, DatabaseError>> run_in_sequence(std::vector<std::string> statements, TextRunner runner);

// The opening text, the texts in order, then the commit text. A failing opening is answered as
// it is; a failing text is followed by the rollback text; a failing commit is answered as it is,
// with no rollback after it.
[[nodiscard]] Task<Result<void, DatabaseError>> run_bracketed(std::vector<std::string> statements, BracketTexts texts,
                                                              TextRunner runner);

}  // namespace tessalune::database

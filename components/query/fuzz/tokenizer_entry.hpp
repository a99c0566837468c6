#pragma once
// The checks of the tokenizer fuzz target, shared with query_test, which runs them over the
// corpus beside this file and over generated texts.
#include <string_view>

#include "query/dialect.hpp"

namespace tessalune::query::fuzz {

// Runs every tool over `text` and checks what must hold for any input: the tokens (strict
// and lenient) cover the text contiguously with chained spans, lenient reading never fails,
// and the formatter changes nothing but white space and letter case. False on a violation.
[[nodiscard]] bool check_text(Dialect dialect, std::string_view text);

}  // namespace tessalune::query::fuzz

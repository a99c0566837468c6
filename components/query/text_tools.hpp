#pragma once
// The SQL editor's text tools: `minify` (one line per statement) and `format` (a layout for
// reading). Pure functions; neither fails.
#include <string>
#include <string_view>

#include "query/dialect.hpp"

namespace tessalune::query {

// One line per statement, each ending with ";", lines joined by a single line feed. Comments
// are dropped except those the server acts on (/*+ hints */, MySQL's /*! code */); the case
// and quoting of every word stay as written. A text that is only white space gives the empty
// text; a text with comments but no statement comes back unchanged; a text the dialect does
// not parse comes back in the formatter's one-line layout.
[[nodiscard]] std::string minify(Dialect dialect, std::string_view sql);

// The formatter's layout (two-space indentation, reserved words in capitals, an empty line
// between statements). The text is not parsed and no dialect plays a part.
[[nodiscard]] std::string format(std::string_view sql);

}  // namespace tessalune::query

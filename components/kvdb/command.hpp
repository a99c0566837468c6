#pragma once
// The console language of the S3 and Workers KV consoles (get, set, search, delete), and the
// word rules the Redis console splits its raw lines by.
//
// Words: blanks (NUL, tab, LF, CR, space) separate words outside double quotes; a double quote
// opens or closes a quotation and is not part of the word; "" inside a quotation is one quote;
// backslashes count only before a double quote (2n give n, 2n+1 give n and a literal quote).
// Empty words are dropped; an open quotation simply ends with the line.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "kvdb/error.hpp"
#include "kvdb/records.hpp"

namespace re2 {
class RE2;
}

namespace tessalune::kvdb {

struct ConsoleSearch {
  std::string prefix;
  std::shared_ptr<const re2::RE2> regex;  // none: every key of the page
};
struct ConsoleGetKey {
  std::string key;
};
struct ConsoleSet {
  std::string key;
  InputValue value;  // the text, or the (home-expanded) path after "from"
};
struct ConsoleDelete {
  std::string key;
};
using ConsoleCommand = std::variant<ConsoleSearch, ConsoleGetKey, ConsoleSet, ConsoleDelete>;

[[nodiscard]] std::vector<std::string> split_console_words(std::string_view line);
[[nodiscard]] Result<ConsoleCommand, CommandError> parse_console_command(std::string_view line);
// "~", "~/..." and "~\..." start at the user's home folder; any other path is unchanged.
[[nodiscard]] std::string expand_home(std::string path);
// The keys reply of a search: the page's key texts the pattern finds (unanchored), then "..."
// when the page has a next cursor.
[[nodiscard]] ConsoleReply filter_keys_by_regex(KeysPage page, const std::shared_ptr<const re2::RE2>& regex);

// Full Unicode case mappings of a text.
[[nodiscard]] std::string unicode_lower(std::string_view text);
[[nodiscard]] std::string unicode_upper(std::string_view text);

}  // namespace tessalune::kvdb

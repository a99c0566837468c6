#pragma once
// Keyword identity of words: the one keyword list all dialects share. Letter case never
// matters ("create", "Create" and "CREATE" are the same keyword).
#include <optional>
#include <string>
#include <string_view>

namespace tessalune::query {

// The keyword a word is, spelt in capitals; nothing when the word is a plain name.
[[nodiscard]] std::optional<std::string_view> keyword_of(std::string_view word);

// The word in ASCII capitals (other bytes unchanged).
[[nodiscard]] std::string ascii_upper(std::string_view word);

// Whether two words are equal ignoring ASCII letter case.
[[nodiscard]] bool equals_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tessalune::query

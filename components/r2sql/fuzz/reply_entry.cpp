/*
 * Runs the same bytes through both reply readers, one after the other, and aborts when what either
 * yields breaks an invariant.
 */
#include "r2sql/fuzz/reply_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "r2sql/reply.hpp"

namespace tessalune::r2sql::fuzz {

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ok = read_api_response(text)) {
    for (const auto& row : ok->result.rows)
      if (!std::is_sorted(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; })) std::abort();
  }
  if (auto failure = read_error_response(text)) {
    const auto shown = r2sql_errors_display(failure->errors);
    // Each entry ends in one line feed, so messages "a\nb" and "c" give three for two entries and
    // pass.
    if (static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n')) <
        failure->errors.size())  // messages may hold line feeds of their own, never fewer lines
      std::abort();
  }
  return 0;
}

}  // namespace tessalune::r2sql::fuzz

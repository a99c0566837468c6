/*
 * Feeds arbitrary bytes to the reply reader and, when they read as a reply, checks that each row's
 * members are in name order; a refused input is a normal outcome and also returns 0.
 */
#include "workers-analytics-engine/fuzz/reply_entry.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "workers-analytics-engine/reply.hpp"

namespace tessalune::workers_analytics_engine::fuzz {

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ok = read_response(text)) {
    for (const auto& row : ok->data)
      if (!std::is_sorted(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; })) std::abort();
  }
  return 0;
}

}  // namespace tessalune::workers_analytics_engine::fuzz

/*
 * Runs one input through the four reply readers and converts the rows of what reads as a list of
 * results. Input that a reader refuses is an ordinary outcome and is ignored.
 */
#include "reply_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "cloudflare-d1/client.hpp"
#include "cloudflare-d1/reply.hpp"

namespace tessalune::cloudflare_d1::fuzz {

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto results = read_d1_query_results(text)) {
    for (auto& result : *results) {
      // Counted first, because the rows are moved away on the next line.
      const std::size_t count = result.results.rows.size();
      auto rows = d1_rows(std::move(result.results.rows));
      if (rows && rows->size() != count) std::abort();
      (void)d1_duration_ms(result.meta.duration);
    }
  }
  (void)read_d1_messages(text);
  (void)read_d1_data(text);
  (void)read_d1_failure(text);
  return 0;
}

}  // namespace tessalune::cloudflare_d1::fuzz

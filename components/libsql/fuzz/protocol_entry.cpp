/*
 * Parses arbitrary bytes as a pipeline reply and turns each statement result it holds into rows.
 */
#include "protocol_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "libsql/protocol.hpp"

namespace tessalune::libsql::fuzz {

int protocol_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto reply = read_pipeline_response(text);
  if (!reply) return 0;
  // Goes one index past the end on purpose, so that the range check of statement_result runs too.
  for (std::size_t i = 0; i <= reply->results.size(); ++i) {
    auto result = statement_result(*reply, i);
    if (!result) continue;
    // Taken before the move below empties the result.
    const std::size_t count = result->rows.size();
    auto rows = remote_rows(std::move(*result));
    if (rows && rows->rows.size() != count) std::abort();
  }
  return 0;
}

}  // namespace tessalune::libsql::fuzz

#include "reply_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "rqlite/client.hpp"
#include "rqlite/reply.hpp"

namespace tessalune::rqlite::fuzz {

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto results = read_rqlite_results(text)) {
    for (auto& result : *results) {
      const auto values = result.values;
      auto rows = rqlite_rows(values);
      // Every row read comes out as one row of cells, or the conversion fails as a whole.
      if (rows && values && rows->size() != values->size()) std::abort();
      (void)rqlite_duration_ms(result.time);
    }
    (void)rqlite_take_last_result(std::move(*results));
  }
  (void)read_rqlite_body(text);
  if (auto status = read_rqlite_status(text)) {
    if (status->build.version.size() > size || status->store.sqlite3.version.size() > size) std::abort();
  }
  (void)read_rqlite_sqlite3(text);
  return 0;
}

}  // namespace tessalune::rqlite::fuzz

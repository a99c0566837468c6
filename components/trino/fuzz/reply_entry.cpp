/*
 * Feeds raw bytes through the reply reader, the error text and the row conversion. Input that does
 * not parse, or has no data, ends early with 0.
 */
#include "trino/fuzz/reply_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "results/rows.hpp"
#include "trino/reply.hpp"

namespace tessalune::trino::fuzz {

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = read_query_response(text);
  if (!document) return 0;
  if (document->error) (void)query_error(std::move(*document->error)).display();
  if (!document->data) return 0;
  // Counted now because the rows are moved into the conversion below.
  const std::size_t count = document->data->size();
  // Without a column list no cell counts as varbinary, so strings convert as text.
  const std::vector<Column> columns = document->columns.value_or(std::vector<Column>{});
  results::Rows rows;
  // Every data row becomes one row, or the conversion fails as a whole.
  if (rows_to_values(rows, columns, std::move(*document->data)) && !rows.dropped() && rows.size() != count) std::abort();
  return 0;
}

}  // namespace tessalune::trino::fuzz

#include "bigquery/fuzz/reply_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "bigquery/client.hpp"

namespace tessalune::bigquery::fuzz {

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reply = read_query_reply(text)) {
    static const FieldSchema beyond{"", "STRING", {}, false};
    for (auto& row : reply->rows)
      for (std::size_t i = 0; i < row.size(); ++i) {
        const FieldSchema& field = i < reply->fields.size() ? reply->fields[i] : beyond;
        const std::string shown = bigquery_render_value(row[i], field.type, field.has_fields ? &field.fields : nullptr);
        if (shown.empty()) std::abort();  // every value renders as some text
        (void)bigquery_cell(std::move(row[i]), field);
      }
  }
  (void)read_datasets_page(text);
  return 0;
}

}  // namespace tessalune::bigquery::fuzz

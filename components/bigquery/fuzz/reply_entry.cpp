#include "bigquery/fuzz/reply_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "bigquery/client.hpp"

namespace tessalune::bigquery::fuzz {

namespace {

bool is_bare_type(std::string_view type) {
  return type == "INTEGER" || type == "INT64" || type == "FLOAT" || type == "FLOAT64" || type == "BOOLEAN" || type == "BOOL";
}

bool wrapped(std::string_view shown, char open, char close) {
  return shown.size() >= 2 && shown.front() == open && shown.back() == close;
}

// What a cell shows, by the value's kind. A text of a number or truth type is shown as the
// service sent it, bare: one that does not convert (an empty text, "12x", "maybe") shows as
// that text, so an empty one shows as nothing, like the cell it becomes.
void check_cell(const BigQueryValue& value, const FieldSchema& field) {
  const std::string shown = bigquery_render_value(value, field.type, field.has_fields ? &field.fields : nullptr);
  const Cell cell = bigquery_cell(value, field);
  switch (value.kind) {
    case BigQueryValue::Kind::Null:
      if (shown != "null" || !std::holds_alternative<CellNull>(cell)) std::abort();
      return;
    case BigQueryValue::Kind::Text:
      if (is_bare_type(field.type) ? shown != value.text : !wrapped(shown, '"', '"')) std::abort();
      // A text that does not convert stays the service's text, unchanged.
      if (field.type != "JSON" && std::holds_alternative<std::string>(cell) && std::get<std::string>(cell) != value.text)
        std::abort();
      return;
    case BigQueryValue::Kind::List:
    case BigQueryValue::Kind::Record:
      if (!wrapped(shown, '[', ']') && !wrapped(shown, '{', '}')) std::abort();
      // A nested value becomes the text of its rendering.
      if (cell != Cell(shown)) std::abort();
      return;
  }
}

}  // namespace

int reply_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reply = read_query_reply(text)) {
    static const FieldSchema beyond{"", "STRING", {}, false};
    for (const auto& row : reply->rows)
      for (std::size_t i = 0; i < row.size(); ++i) check_cell(row[i], i < reply->fields.size() ? reply->fields[i] : beyond);
  }
  (void)read_datasets_page(text);
  return 0;
}

}  // namespace tessalune::bigquery::fuzz

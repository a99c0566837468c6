#pragma once
// BigQuery cells: what a reply row holds, and how each becomes a result cell.
//
// A reply cell's "v" is null, a text (every scalar arrives as text), a list of cells (a
// REPEATED field) or a record whose "f" holds one cell per sub-field (STRUCT, RECORD).
//
// Conversion by field type (a cell that does not convert stays the reply's text, never an error):
//
// | type                      | text becomes                                                    |
// |---------------------------|-----------------------------------------------------------------|
// | BYTES                     | Blob of its strict standard base64                              |
// | INTEGER, INT64            | I64 for [+-]digits within 64 bits                               |
// | FLOAT, FLOAT64            | F64 for a decimal number, inf, infinity or nan (any case)       |
// | BOOLEAN, BOOL             | Bool for exactly "true" or "false"                              |
// | JSON                      | the value re-written indented, members sorted, last one kept    |
// | any other                 | Text as received                                                |
//
// Lists and records become the Text of `bigquery_render_value`: "null"; texts bare for the
// number and truth types, else quoted after `bigquery_escape_text`; "[a, b]"; {"name": v, ...}
// with the sub-field's name, or "Unknow" rendered as a STRING where the schema names none.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "json/value.hpp"

namespace tessalune::bigquery {

struct BigQueryValue {
  enum class Kind : std::uint8_t { Null, Text, List, Record };
  Kind kind = Kind::Null;
  std::string text;                  // Text
  std::vector<BigQueryValue> items;  // List: the elements; Record: one per sub-field

  [[nodiscard]] static BigQueryValue null() { return {}; }
  [[nodiscard]] static BigQueryValue of_text(std::string t) { return {Kind::Text, std::move(t), {}}; }
  [[nodiscard]] static BigQueryValue list(std::vector<BigQueryValue> v) { return {Kind::List, {}, std::move(v)}; }
  [[nodiscard]] static BigQueryValue record(std::vector<BigQueryValue> v) { return {Kind::Record, {}, std::move(v)}; }
};

struct FieldSchema {
  std::string name;
  std::string type;                 // as the reply names it, e.g. "INT64"
  std::vector<FieldSchema> fields;  // the sub-fields of a STRUCT or RECORD
  bool has_fields = false;          // the reply gave a "fields" list
};

// A reply cell's "v" as a value: JSON null, a string, an array of {"v": ...} cells, an object
// with "f". Any other JSON (a number or boolean a service never sends) is kept as its JSON text.
[[nodiscard]] BigQueryValue value_of_json(const json::Value& v);

struct CellNull {
  friend bool operator==(const CellNull&, const CellNull&) = default;
};
struct CellBlob {
  core::Bytes bytes;
  friend bool operator==(const CellBlob&, const CellBlob&) = default;
};
using Cell = std::variant<CellNull, bool, std::int64_t, double, std::string, CellBlob>;

[[nodiscard]] Cell bigquery_cell(BigQueryValue value, const FieldSchema& field);

// The column data type: the type name in lower case.
[[nodiscard]] std::string bigquery_data_type(std::string_view type);

[[nodiscard]] std::string bigquery_escape_text(std::string_view text);
[[nodiscard]] std::string bigquery_render_value(const BigQueryValue& value, std::string_view type,
                                                const std::vector<FieldSchema>* fields);

}  // namespace tessalune::bigquery

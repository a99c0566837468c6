/*
 * Turns parsed JSON values into typed cells. json_value_rows moves each value into
 * json_value_cell, which chooses the cell by JSON type and lets byte_array decide whether an array
 * is a blob. A fault returns at once, discarding the rows converted so far.
 */
#include "results/json_cells.hpp"

#include <limits>
#include <optional>
#include <utility>

namespace tessalune::results {

namespace {

constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Bytes of an array whose every element is an integer 0..255 written without fraction or
// exponent; none otherwise.
std::optional<std::vector<std::uint8_t>> byte_array(const json::Value::Array& items) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(items.size());
  for (const auto& item : items) {
    // The type test comes first, so as_u64 is read only from an unsigned value; 255 passes, 256
    // ends the scan.
    if (item.type() != json::Type::u64 || item.as_u64() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(item.as_u64()));
  }
  // An empty array skips the loop and gives an empty blob, not a fault.
  return bytes;
}

}  // namespace

Result<JsonCell, JsonCellFault> json_value_cell(json::Value value) {
  switch (value.type()) {
    case json::Type::null: return JsonCell(JsonNull{});
    case json::Type::boolean: return JsonCell(value.as_bool());
    case json::Type::u64:
      // 9223372036854775807 still fits std::int64_t; one more would turn negative in the cast, so
      // it stays unsigned.
      if (value.as_u64() <= i64_max) return JsonCell(static_cast<std::int64_t>(value.as_u64()));
      return JsonCell(value.as_u64());
    case json::Type::i64: return JsonCell(value.as_i64());
    case json::Type::f64: return JsonCell(value.as_f64());
    case json::Type::string: return JsonCell(std::move(value.as_string()));
    case json::Type::array:
      if (auto bytes = byte_array(value.as_array())) return JsonCell(JsonBlob{std::move(*bytes)});
      return Unexpected(JsonCellFault::not_a_blob);
    case json::Type::object: break;
  }
  return Unexpected(JsonCellFault::object);
}

Result<JsonCellRows, JsonCellFault> json_value_rows(std::vector<std::vector<json::Value>> rows) {
  JsonCellRows out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    std::vector<JsonCell> cells;
    cells.reserve(row.size());
    for (auto& value : row) {
      auto cell = json_value_cell(std::move(value));
      if (!cell) return Unexpected(cell.error());
      cells.push_back(std::move(*cell));
    }
    // clear() would keep the row's buffer; swapping with an empty temporary frees it before the
    // next row is converted.
    std::vector<json::Value>().swap(row);
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace tessalune::results

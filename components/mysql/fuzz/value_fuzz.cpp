// libFuzzer entry point for value conversion: the first byte picks the column type, the next
// two its flags, the next four its length, and the rest is the value the server sent. Every
// input must convert or fail without reading out of bounds, recursing without limit or
// allocating for a count the bytes do not carry; geometry is the main target. The rows a result
// is read into must take the same cell, or refuse the value as the conversion does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "mysql/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessalune::mysql;
  if (size < 7) return 0;
  MySqlColumnMeta column;
  column.type = data[0];
  column.flags = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  // Widths above 64 bits do not exist; keep the BIT text as small as real values.
  column.length = static_cast<std::uint32_t>(data[3] | (data[4] << 8)) % 65;
  if (!mysql_type_name(column.type, column.flags)) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data + 7), size - 7);
  auto cell = mysql_convert_value(column, value);
  tessalune::results::Rows rows;
  rows.open_row(1);
  auto added = mysql_add_value(rows, column, value);
  if (added.has_value() != cell.has_value()) __builtin_trap();
  if (!cell) return 0;
  const tessalune::results::CellValue kept = rows[0].at(0);
  if (const auto* text = std::get_if<std::string>(&*cell)) {
    if (!kept.get_if<std::string>() || *kept.get_if<std::string>() != *text) __builtin_trap();
  } else if (const auto* blob = std::get_if<CellBlob>(&*cell)) {
    if (!kept.get_if<tessalune::results::CellBytes>() || *kept.get_if<tessalune::results::CellBytes>() != blob->bytes)
      __builtin_trap();
  } else if (kept.kind() == tessalune::results::CellKind::Text || kept.kind() == tessalune::results::CellKind::Blob) {
    __builtin_trap();
  }
  return 0;
}

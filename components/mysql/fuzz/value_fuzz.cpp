// libFuzzer entry point for value conversion: the first byte picks the column type, the next
// two its flags, the next four its length, and the rest is the value the server sent. Every
// input must convert or fail without reading out of bounds, recursing without limit or
// allocating for a count the bytes do not carry; geometry is the main target.
#include <cstddef>
#include <cstdint>
#include <string_view>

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
  (void)mysql_convert_value(column, value);
  return 0;
}

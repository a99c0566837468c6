#pragma once
// Result columns and the values cells convert to.
//
// CellValue and SqlColumn are the shapes of the engine layer's shared records, reduced to the
// kinds this client produces (Null, I8, U8, I16, U16, I32, U32, F32, I64, U64, F64, Text,
// Blob; never Bool, Array or Object); the MySQL adapter maps them onto the engine layer's own.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessalune::mysql {

struct SqlColumn {
  std::string name;
  std::string datatype;
  friend bool operator==(const SqlColumn&, const SqlColumn&) = default;
};

struct CellNull {
  friend bool operator==(CellNull, CellNull) = default;
};
struct CellBlob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CellBlob&, const CellBlob&) = default;
};

using CellValue = std::variant<CellNull, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                               float, std::int64_t, std::uint64_t, double, std::string, CellBlob>;

// What the library reports of one result column: the only metadata conversion reads.
struct MySqlColumnMeta {
  std::string name;          // raw bytes, not yet checked as UTF-8
  std::uint8_t type = 0;     // protocol type code
  std::uint16_t flags = 0;   // only UNSIGNED and BINARY are read
  std::uint32_t length = 0;  // the declared width; the bit count of a BIT column
};

inline constexpr std::uint16_t unsigned_flag = 32;
inline constexpr std::uint16_t binary_flag = 128;

}  // namespace tessalune::mysql

#pragma once
// Type names and value conversion of text-protocol results, by protocol type code.
//
// | code                                  | flags     | cell                                   |
// |---------------------------------------|-----------|----------------------------------------|
// | 1 tiny, 2 short, 3 long               | UNSIGNED  | U8, U16, U32 (else I8, I16, I32)       |
// | 8 longlong, 9 int24                   | UNSIGNED  | U64 (else I64)                         |
// | 4 float, 5 double                     |           | F32, F64                               |
// | 6 null                                |           | Null                                   |
// | decimals, dates, times, year, enum,   |           | Text as sent (must be UTF-8)           |
// | set                                   |           |                                        |
// | strings and blobs, 20, 243            | no BINARY | Text (must be UTF-8)                   |
// |                                       | BINARY    | Text when UTF-8, else Blob             |
// | 16 bit                                |           | Text of '0'/'1', one per declared bit  |
// | 242 vector                            |           | Text "0x" and upper-case hex           |
// | 245 json                              |           | Text, indented JSON                    |
// | 255 geometry                          |           | Text, WKT of SRID + WKB                |
//
// Codes 21 to 241 and 244 are not protocol types; a column of such a type is refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "mysql/error.hpp"
#include "mysql/types.hpp"
#include "results/rows.hpp"

namespace tessalune::mysql {

// The type name shown for a column, or nothing for a code that is no protocol type.
[[nodiscard]] std::optional<std::string_view> mysql_type_name(std::uint8_t type, std::uint16_t flags);

// The column as shown: the name decoded with U+FFFD for bad sequences, and its type name
// (Other error "unsupported column type {}" for a code that is no protocol type).
[[nodiscard]] Result<SqlColumn, MySqlError> mysql_sql_column(const MySqlColumnMeta& column);

// One value (absent: SQL NULL) converted by its column.
[[nodiscard]] Result<CellValue, MySqlValueError> mysql_convert_value(const MySqlColumnMeta& column,
                                                                     std::optional<std::string_view> value);

// The same conversion, its cell written as the next cell of `rows`' open row: texts and bytes go
// from the library's buffer straight into the rows, with no cell of their own in between. On
// failure nothing is written.
[[nodiscard]] Result<void, MySqlValueError> mysql_add_value(results::Rows& rows, const MySqlColumnMeta& column,
                                                            std::optional<std::string_view> value);

// The '0'/'1' text of a BIT value: the last `bit_count` bits of the big-endian bytes, or every
// received bit when fewer arrived.
[[nodiscard]] std::string mysql_bit_text(std::string_view bytes, std::uint32_t bit_count);

// "0x" and two upper-case hexadecimal digits per byte.
[[nodiscard]] std::string mysql_vector_text(std::string_view bytes);

// One JSON value (only white space after it) written back indented, two spaces per level.
[[nodiscard]] Result<std::string, MySqlValueError> mysql_json_text(std::string_view bytes);

}  // namespace tessalune::mysql

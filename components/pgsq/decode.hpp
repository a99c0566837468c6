#pragma once
// Decoding of text-format cells by their column's type.
//
// | OID  | type   | result | parser                                         |
// |------|--------|--------|------------------------------------------------|
// | 16   | bool   | Bool   | first byte t or f                              |
// | 17   | bytea  | Blob   | "\x" then pairs of hex digits                  |
// | 20   | int8   | I64    | optional sign, digits                          |
// | 21   | int2   | I16    |                                                |
// | 23   | int4   | I32    |                                                |
// | 26   | oid    | U32    | optional "+", digits                           |
// | 700  | float4 | F32    | decimal, exponent, NaN / inf / infinity        |
// | 701  | float8 | F64    |                                                |
// | 3802 | jsonb  | Text   | re-written as indented JSON                    |
// | else |        | Text   | as sent; invalid UTF-8 replaced by U+FFFD      |
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/value.hpp"
#include "pgsq/message.hpp"
#include "pgsq/types.hpp"

namespace tessalune::pgsq {

class PgDecodeError {
public:
    enum class Kind : std::uint8_t {
        UnsupportedFormat, InvalidUtf8, ParseInt, ParseFloat, InvalidBytes, ParseBytes, InvalidBool, InvalidJson,
    };
    PgDecodeError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    [[nodiscard]] Kind kind() const { return kind_; }
    // The text the user reads, e.g. "Parse int: invalid digit found in string".
    [[nodiscard]] std::string display() const;

private:
    Kind kind_;
    std::string detail_;
};

// Columns as the engine layer names them: built-in names from the table, held names else.
[[nodiscard]] std::vector<SqlColumn> pg_type_name(std::vector<PgColumn> columns);

// One cell (absent: NULL) decoded by its column.
[[nodiscard]] Result<CellValue, PgDecodeError> pg_decode_text_value(const PgColumn& column,
                                                                    std::optional<std::string_view> cell);

// The number parsers: UTF-8 first, then the whole text, nothing around the number.
[[nodiscard]] Result<float, PgDecodeError> pg_parse_float4(std::string_view bytes);
[[nodiscard]] Result<double, PgDecodeError> pg_parse_float8(std::string_view bytes);
[[nodiscard]] Result<std::int16_t, PgDecodeError> pg_parse_int2(std::string_view bytes);
[[nodiscard]] Result<std::int32_t, PgDecodeError> pg_parse_int4(std::string_view bytes);
[[nodiscard]] Result<std::int64_t, PgDecodeError> pg_parse_int8(std::string_view bytes);
[[nodiscard]] Result<std::uint32_t, PgDecodeError> pg_parse_oid(std::string_view bytes);

// Text with invalid sequences replaced by U+FFFD; never fails.
[[nodiscard]] std::string pg_parse_text(std::string_view bytes);

// The hex output form of bytea.
[[nodiscard]] Result<std::vector<std::uint8_t>, PgDecodeError> pg_parse_bytea_hex(std::string_view bytes);

// One JSON text (RFC 8259), white space allowed around it; InvalidJson with the reader's text.
[[nodiscard]] Result<json::Value, PgDecodeError> pg_parse_json(std::string_view bytes);

// A jsonb text written anew: two spaces per level, one member or element per line, members
// in the byte order of their names.
[[nodiscard]] Result<std::string, PgDecodeError> pg_reformat_json(std::string_view bytes);

}  // namespace tessalune::pgsq

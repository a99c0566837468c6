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
#include "core/utf8.hpp"
#include "json/value.hpp"
#include "pgsq/message.hpp"
#include "pgsq/types.hpp"

namespace tessalune::pgsq {

class PgDecodeError {
 public:
  enum class Kind : std::uint8_t {
    UnsupportedFormat,
    InvalidUtf8,
    ParseInt,
    ParseFloat,
    InvalidBytes,
    ParseBytes,
    InvalidBool,
    InvalidJson,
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
[[nodiscard]] Result<CellValue, PgDecodeError> pg_decode_text_value(const PgColumn& column, std::optional<std::string_view> cell);

// The same decoding written into `out` as it goes, so a large result is never held as values:
// `out` takes add_null(), add_bool(bool), add_number(n) for the number kinds, add_text(text)
// of valid UTF-8 and add_bytes(data, size). Nothing is written when decoding fails.
template <class Out>
[[nodiscard]] Result<void, PgDecodeError> pg_decode_text_into(Out& out, const PgColumn& column,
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

template <class Out>
Result<void, PgDecodeError> pg_decode_text_into(Out& out, const PgColumn& column, std::optional<std::string_view> cell) {
  using Kind = PgDecodeError::Kind;
  if (!cell) {
    out.add_null();
    return {};
  }
  if (!column.text_format) return Unexpected(PgDecodeError(Kind::UnsupportedFormat));
  const std::string_view bytes = *cell;
  auto text = [&] {
    if (core::is_valid_utf8(bytes))
      out.add_text(bytes);
    else
      out.add_text(pg_parse_text(bytes));
    return Result<void, PgDecodeError>();
  };
  const auto* known = std::get_if<PgTypeKnown>(&column.column_type);
  if (!known) return text();

  auto number = [&](auto parsed) -> Result<void, PgDecodeError> {
    if (!parsed) return Unexpected(std::move(parsed.error()));
    out.add_number(*parsed);
    return {};
  };
  switch (known->oid) {
    case 16:
      // The server writes t or f; only the first byte is looked at.
      if (bytes.empty()) return Unexpected(PgDecodeError(Kind::InvalidBool, ""));
      if (bytes[0] != 't' && bytes[0] != 'f')
        return Unexpected(PgDecodeError(Kind::InvalidBool, std::to_string(static_cast<unsigned char>(bytes[0]))));
      out.add_bool(bytes[0] == 't');
      return {};
    case 17: {
      auto blob = pg_parse_bytea_hex(bytes);
      if (!blob) return Unexpected(std::move(blob.error()));
      out.add_bytes(blob->data(), blob->size());
      return {};
    }
    case 20: return number(pg_parse_int8(bytes));
    case 21: return number(pg_parse_int2(bytes));
    case 23: return number(pg_parse_int4(bytes));
    case 26: return number(pg_parse_oid(bytes));
    case 700: return number(pg_parse_float4(bytes));
    case 701: return number(pg_parse_float8(bytes));
    case 3802: {
      auto json = pg_reformat_json(bytes);
      if (!json) return Unexpected(std::move(json.error()));
      out.add_text(*json);
      return {};
    }
    default: return text();
  }
}

}  // namespace tessalune::pgsq

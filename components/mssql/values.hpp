#pragma once
// Column kinds and the text forms of SQL Server values, as the result grid shows them.
//
// Column kinds: each column of a result set's COLMETADATA is classified by its TDS data type
// (and, for the nullable number types, its length) into one of 35 kinds; the kind's text is
// this product's own word, not SQL Server's type name:
//
// | kind | TDS type (byte)                | text      | kind | TDS type (byte)             | text              |
// |------|--------------------------------|-----------|------|-----------------------------|-------------------|
// | 0    | NULLTYPE 0x1F                  | null      | 18   | DATETIMNTYPE 0x6F           | datetime          |
// | 1    | BITTYPE 0x32                   | bit       | 19   | DATENTYPE 0x28              | date              |
// | 2    | INT1TYPE 0x30; INTN length 1   | int1      | 20   | TIMENTYPE 0x29              | time              |
// | 3    | INT2TYPE 0x34; INTN length 2   | int2      | 21   | DATETIME2NTYPE 0x2A         | datetime2         |
// | 4    | INT4TYPE 0x38; INTN length 4   | int4      | 22   | DATETIMEOFFSETNTYPE 0x2B    | datetime_offset   |
// | 5    | INT8TYPE 0x7F; INTN length 8   | int8      | 23   | BIGVARBINTYPE 0xA5          | binary            |
// | 6    | DATETIM4TYPE 0x3A              | datetime4 | 24   | BIGVARCHRTYPE 0xA7          | varchar           |
// | 7    | FLT4TYPE 0x3B; FLTN length 4   | float4    | 25   | BIGBINARYTYPE 0xAD          | binary            |
// | 8    | FLT8TYPE 0x3E; FLTN length 8   | float8    | 26   | BIGCHARTYPE 0xAF            | char              |
// | 9    | MONEYTYPE 0x3C; MONEYNTYPE 0x6E| money     | 27   | NVARCHARTYPE 0xE7           | varchar           |
// | 10   | DATETIMETYPE 0x3D              | datetime  | 28   | NCHARTYPE 0xEF              | char              |
// | 11   | MONEY4TYPE 0x7A                | money4    | 29   | XMLTYPE 0xF1                | xml               |
// | 12   | GUIDTYPE 0x24                  | guid      | 30   | UDTTYPE 0xF0                | udt               |
// | 13   | INTNTYPE 0x26, other length    | int       | 31   | TEXTTYPE 0x23               | text              |
// | 14   | BITNTYPE 0x68                  | bit       | 32   | IMAGETYPE 0x22              | image             |
// | 15   | DECIMALNTYPE 0x6A              | decimal   | 33   | NTEXTTYPE 0x63              | text              |
// | 16   | NUMERICNTYPE 0x6C              | numeric   | 34   | SSVARIANTTYPE 0x62          | variant           |
// | 17   | FLTNTYPE 0x6D, other length    | float     |      |                             |                   |
//
// Text forms:
// - decimal: "-" when negative, the integer part, ".", the fraction zero-padded to the scale;
//   scale 0 writes the fraction as "0" (123 at scale 0 is "123.0").
// - GUID: 8-4-4-4-12 lowercase hex; the first three groups arrive little-endian and are
//   reversed, the last two are taken in wire order.
// - date: year (at least 4 digits) "-" month "-" day; time: hour (no leading zero) ":" minute
//   ":" second "." nanoseconds with trailing zeros removed (at least one digit).
// - date-time: date " " time; with offset: local date-time " " ±hh:mm:ss.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessalune::mssql {

inline constexpr int column_kind_count = 35;

// The kind of a column whose COLMETADATA names `tds_type` with `length` (the declared length of
// the nullable number types; ignored for the others). Unknown types are none.
[[nodiscard]] std::optional<int> column_kind_of(std::uint8_t tds_type, std::int32_t length) noexcept;
// The text of kind 0 to 34; empty for any other number.
[[nodiscard]] std::string mssql_type_name_text(int kind);

// A civil date, proleptic Gregorian.
struct CivilDate {
  std::int64_t year = 1;
  unsigned month = 1;
  unsigned day = 1;
};
[[nodiscard]] CivilDate civil_from_days_since_0001(std::int64_t days) noexcept;
[[nodiscard]] CivilDate civil_from_days_since_1900(std::int64_t days) noexcept;

[[nodiscard]] std::string decimal_text(bool negative, unsigned __int128 magnitude, unsigned scale);
[[nodiscard]] std::string guid_text(const std::array<std::uint8_t, 16>& wire);
[[nodiscard]] std::string date_text(const CivilDate& date);
// `nanoseconds` since midnight, below one day.
[[nodiscard]] std::string time_text(std::uint64_t nanoseconds);
[[nodiscard]] std::string datetime_text(const CivilDate& date, std::uint64_t nanoseconds);
// The local date-time of a UTC value (days since 0001-01-01 and nanoseconds since midnight) at
// `offset_minutes`, then the offset.
[[nodiscard]] std::string datetimeoffset_text(std::int64_t utc_days_since_0001, std::uint64_t utc_nanoseconds,
                                              std::int32_t offset_minutes);

// datetime: days since 1900-01-01 (negative before it) and ticks of 1/300 second.
[[nodiscard]] std::string legacy_datetime_text(std::int32_t days, std::uint32_t ticks);
// smalldatetime: days since 1900-01-01 and minutes since midnight.
[[nodiscard]] std::string small_datetime_text(std::uint16_t days, std::uint16_t minutes);

// One converted cell.
struct CellNull {
  friend bool operator==(const CellNull&, const CellNull&) = default;
};
struct CellBlob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CellBlob&, const CellBlob&) = default;
};
using CellValue =
    std::variant<CellNull, bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, double, std::string, CellBlob>;

struct SqlColumn {
  std::string name;      // empty for an unnamed column
  std::string datatype;  // mssql_type_name_text of its kind
  friend bool operator==(const SqlColumn&, const SqlColumn&) = default;
};

}  // namespace tessalune::mssql

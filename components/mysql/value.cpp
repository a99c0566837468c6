/*
 * Turns the bytes of text-protocol cells into typed values, choosing the conversion from a
 * 256-entry table indexed by the column's type code. The same table supplies the shown type names,
 * so a name and its conversion stay together. A value can be taken as a cell of its own or written
 * straight into a row store; the second way handles texts and byte strings itself and passes the
 * other kinds through the first. mysql_sql_column should run on a column before its values are
 * converted, since that is where a code without a type is refused.
 */
#include "mysql/value.hpp"

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <variant>

#include "core/number.hpp"
#include "core/utf8.hpp"
#include "json/value.hpp"
#include "mysql/geometry.hpp"

namespace tessalune::mysql {

namespace {

// How a column's values become cells.
enum class Conv : std::uint8_t { None, Int8, Int16, Int32, Int64, F32, F64, Null, Text, Bytes, Bit, Vector, Json, Geometry };

struct TypeEntry {
  const char* name = nullptr;           // nullptr: no protocol type
  const char* unsigned_name = nullptr;  // the name with the UNSIGNED flag, for integers
  Conv conv = Conv::None;
};

// Entries not set here keep a null name and Conv::None, which marks the code as no type. With 256
// entries a std::uint8_t code needs no bounds check.
constexpr std::array<TypeEntry, 256> make_types() {
  std::array<TypeEntry, 256> t{};
  t[0] = {"decimal", nullptr, Conv::Text};
  t[1] = {"tinyint", "tinyint unsigned", Conv::Int8};
  t[2] = {"smallint", "smallint unsigned", Conv::Int16};
  t[3] = {"int", "int unsigned", Conv::Int32};
  t[4] = {"float", nullptr, Conv::F32};
  t[5] = {"double", nullptr, Conv::F64};
  t[6] = {"null", nullptr, Conv::Null};
  t[7] = {"timestamp", nullptr, Conv::Text};
  t[8] = {"bigint", "bigint unsigned", Conv::Int64};
  // Three-byte integers go to 64 bits: -8388608 becomes a std::int64_t, not a std::int32_t.
  t[9] = {"mediumint", "mediumint unsigned", Conv::Int64};
  t[10] = {"date", nullptr, Conv::Text};
  t[11] = {"time", nullptr, Conv::Text};
  t[12] = {"datetime", nullptr, Conv::Text};
  t[13] = {"year", nullptr, Conv::Text};
  t[14] = {"date", nullptr, Conv::Text};
  t[15] = {"varchar", nullptr, Conv::Bytes};
  t[16] = {"bit", nullptr, Conv::Bit};
  t[17] = {"timestamp", nullptr, Conv::Text};
  t[18] = {"datetime", nullptr, Conv::Text};
  t[19] = {"time", nullptr, Conv::Text};
  t[20] = {"typed_array", nullptr, Conv::Bytes};
  t[242] = {"vector", nullptr, Conv::Vector};
  t[243] = {"unknown", nullptr, Conv::Bytes};
  t[245] = {"json", nullptr, Conv::Json};
  t[246] = {"decimal", nullptr, Conv::Text};
  t[247] = {"enum", nullptr, Conv::Text};
  t[248] = {"set", nullptr, Conv::Text};
  t[249] = {"tinyblob", nullptr, Conv::Bytes};
  t[250] = {"mediumblob", nullptr, Conv::Bytes};
  t[251] = {"longblob", nullptr, Conv::Bytes};
  t[252] = {"blob", nullptr, Conv::Bytes};
  t[253] = {"varchar", nullptr, Conv::Bytes};
  t[254] = {"string", nullptr, Conv::Bytes};
  t[255] = {"geometry", nullptr, Conv::Geometry};
  return t;
}

constexpr std::array<TypeEntry, 256> types = make_types();

Result<std::string_view, MySqlValueError> utf8(std::string_view bytes) {
  auto text = core::validate_utf8(bytes);
  if (!text) return Unexpected(MySqlValueError(MySqlValueError::Kind::InvalidUtf8, text.error().display()));
  return *text;
}

// T sets the accepted range, so "128" is refused for std::int8_t and parsed for std::uint8_t. The
// UTF-8 check comes first, and broken bytes are reported as such, not as a bad digit.
template <class T>
Result<CellValue, MySqlValueError> integer(std::string_view bytes) {
  auto text = utf8(bytes);
  if (!text) return Unexpected(text.error());
  auto n = core::parse_int<T>(*text);
  if (!n) return Unexpected(MySqlValueError(MySqlValueError::Kind::ParseInt, std::string(n.error().display())));
  return CellValue(*n);
}

template <class Signed, class Unsigned>
Result<CellValue, MySqlValueError> integer(bool is_unsigned, std::string_view bytes) {
  return is_unsigned ? integer<Unsigned>(bytes) : integer<Signed>(bytes);
}

}  // namespace

std::optional<std::string_view> mysql_type_name(std::uint8_t type, std::uint16_t flags) {
  const TypeEntry& e = types[type];
  if (!e.name) return std::nullopt;
  // The flag counts only where an unsigned name exists; code 4 with the flag is still "float".
  if (e.unsigned_name && (flags & unsigned_flag)) return e.unsigned_name;
  return e.name;
}

Result<SqlColumn, MySqlError> mysql_sql_column(const MySqlColumnMeta& column) {
  auto name = mysql_type_name(column.type, column.flags);
  if (!name) return Unexpected(MySqlError::other(fmt::format("unsupported column type {}", column.type)));
  // Names are decoded lossily, so a bad byte in one does not refuse the column, unlike a bad byte
  // in a text value.
  return SqlColumn{core::decode_utf8_lossy(column.name), std::string(*name)};
}

// Bits are numbered from the top of the first byte, and the unused leading ones are skipped. For
// bytes 02 01 and bit_count 10, 16 bits arrive and 10 are kept, so the loop runs from bit 6 to bit
// 15 and gives "1000000001".
std::string mysql_bit_text(std::string_view bytes, std::uint32_t bit_count) {
  const std::size_t received = bytes.size() * 8;
  // Capping at the received bits keeps received - keep from wrapping below zero.
  const std::size_t keep = bit_count < received ? bit_count : received;
  std::string out;
  out.reserve(keep);
  for (std::size_t i = received - keep; i < received; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i / 8]);
    out += (byte >> (7 - i % 8)) & 1 ? '1' : '0';
  }
  return out;
}

std::string mysql_vector_text(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  out.reserve(2 + bytes.size() * 2);
  for (char c : bytes) {
    // char may be signed; without the cast a byte such as 0xAB could give a negative index into
    // digits.
    const auto b = static_cast<std::uint8_t>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

Result<std::string, MySqlValueError> mysql_json_text(std::string_view bytes) {
  auto value = json::parse_value(bytes);
  if (!value) return Unexpected(MySqlValueError(MySqlValueError::Kind::ParseJson, value.error().display()));
  std::string out;
  json::write_value_pretty(out, *value);
  return out;
}

Result<CellValue, MySqlValueError> mysql_convert_value(const MySqlColumnMeta& column, std::optional<std::string_view> value) {
  // NULL is settled before the type is looked at, so it becomes CellNull in a column of any code.
  if (!value) return CellValue(CellNull{});
  const std::string_view bytes = *value;
  const bool is_unsigned = column.flags & unsigned_flag;
  switch (types[column.type].conv) {
    case Conv::Int8: return integer<std::int8_t, std::uint8_t>(is_unsigned, bytes);
    case Conv::Int16: return integer<std::int16_t, std::uint16_t>(is_unsigned, bytes);
    case Conv::Int32: return integer<std::int32_t, std::uint32_t>(is_unsigned, bytes);
    case Conv::Int64: return integer<std::int64_t, std::uint64_t>(is_unsigned, bytes);
    case Conv::F32:
    case Conv::F64: {
      auto text = utf8(bytes);
      if (!text) return Unexpected(text.error());
      // float and double are separate alternatives of CellValue, so each has its own parser call.
      if (types[column.type].conv == Conv::F32) {
        auto f = core::parse_float32(*text);
        if (!f) return Unexpected(MySqlValueError(MySqlValueError::Kind::ParseFloat, std::string(f.error().display())));
        return CellValue(*f);
      }
      auto d = core::parse_float(*text);
      if (!d) return Unexpected(MySqlValueError(MySqlValueError::Kind::ParseFloat, std::string(d.error().display())));
      return CellValue(*d);
    }
    case Conv::Null: return CellValue(CellNull{});
    case Conv::Text: {
      auto text = utf8(bytes);
      if (!text) return Unexpected(text.error());
      return CellValue(std::string(*text));
    }
    case Conv::Bytes: {
      // UTF-8 is tried first, so a BINARY column holding "abc" gives text; the flag matters only
      // for bytes that fail. The utf8 call below then runs just for its error.
      if (core::is_valid_utf8(bytes)) return CellValue(std::string(bytes));
      if (column.flags & binary_flag) return CellValue(CellBlob{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      auto text = utf8(bytes);
      return Unexpected(text.error());
    }
    case Conv::Bit: return CellValue(mysql_bit_text(bytes, column.length));
    case Conv::Vector: return CellValue(mysql_vector_text(bytes));
    case Conv::Json: {
      auto text = mysql_json_text(bytes);
      if (!text) return Unexpected(text.error());
      return CellValue(std::move(*text));
    }
    case Conv::Geometry: {
      auto wkt = mysql_geometry_wkt(bytes);
      if (!wkt) return Unexpected(MySqlValueError(MySqlValueError::Kind::ParseGeometry, wkt.error()));
      return CellValue(std::move(*wkt));
    }
    case Conv::None: break;
  }
  // Columns are checked before rows are read; a code that is no type never reaches here.
  return CellValue(std::string(bytes));
}

// Text and Bytes repeat the rules of mysql_convert_value without building a cell, so a change to
// either kind has to be made in both functions. The checks come before the first write, which
// leaves the row untouched when a value is refused.
Result<void, MySqlValueError> mysql_add_value(results::Rows& rows, const MySqlColumnMeta& column,
                                              std::optional<std::string_view> value) {
  if (!value) {
    rows.add_null();
    return {};
  }
  const std::string_view bytes = *value;
  // Names, texts and blobs are nearly every cell of a catalogue read or a wide table.
  switch (types[column.type].conv) {
    case Conv::Text: {
      auto text = utf8(bytes);
      if (!text) return Unexpected(text.error());
      rows.add_text(*text);
      return {};
    }
    case Conv::Bytes: {
      if (core::is_valid_utf8(bytes)) {
        rows.add_text(bytes);
        return {};
      }
      if (column.flags & binary_flag) {
        rows.add_bytes(bytes.data(), bytes.size());
        return {};
      }
      auto text = utf8(bytes);
      return Unexpected(text.error());
    }
    default: break;
  }
  auto cell = mysql_convert_value(column, value);
  if (!cell) return Unexpected(cell.error());
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A value that is present can still give CellNull here, through type code 6. The last
        // branch takes every remaining alternative, and those are all numbers.
        if constexpr (std::is_same_v<T, CellNull>)
          rows.add_null();
        else if constexpr (std::is_same_v<T, std::string>)
          rows.add_text(v);
        else if constexpr (std::is_same_v<T, CellBlob>)
          rows.add_bytes(v.bytes.data(), v.bytes.size());
        else
          rows.add_number(v);
      },
      *cell);
  return {};
}

}  // namespace tessalune::mysql

// The scripted server's cells: their types and how a ROW token and COLMETADATA carry them.
#include "mssql/scripted_server/catalogue_parts.hpp"

namespace tessalune::mssql::testing::catalogue_detail {

namespace {

// Latin1_General_CI_AS, as the server's string columns carry it.
const Bytes collation = {0x09, 0x04, 0xD0, 0x00, 0x34};

void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The bytes a DECIMALN of `precision` digits takes, its sign byte included.
int decimal_bytes(int precision) { return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17; }

}  // namespace

const char* data_type(Type t) {
  switch (t) {
    case Type::Int: return "int";
    case Type::NVarChar:
    case Type::NVarCharMax: return "nvarchar";
    case Type::VarChar: return "varchar";
    case Type::Decimal: return "decimal";
    case Type::DateTime2: return "datetime2";
    case Type::Bit: return "bit";
  }
  return "";
}

Bytes type_info(const Column& c) {
  switch (c.type) {
    case Type::Int: return {0x26, 4};
    case Type::NVarChar: {
      Bytes out{0xE7};
      put(out, le(static_cast<std::uint64_t>(c.length) * 2, 2));
      put(out, collation);
      return out;
    }
    case Type::NVarCharMax: {
      Bytes out{0xE7, 0xFF, 0xFF};
      put(out, collation);
      return out;
    }
    case Type::VarChar: {
      Bytes out{0xA7};
      put(out, le(static_cast<std::uint64_t>(c.length), 2));
      put(out, collation);
      return out;
    }
    case Type::Decimal:
      return {0x6A, static_cast<std::uint8_t>(decimal_bytes(c.precision)), static_cast<std::uint8_t>(c.precision),
              static_cast<std::uint8_t>(c.scale)};
    case Type::DateTime2: return {0x2A, 7};
    case Type::Bit: return {0x68, 1};
  }
  return {};
}

// A cell as a ROW token carries it for its column's TYPE_INFO.
Bytes encode(const Column& c, const Cell& v) {
  const bool null = std::holds_alternative<std::monostate>(v);
  switch (c.type) {
    case Type::Int: {
      if (null) return {0};
      Bytes out{4};
      put(out, le(static_cast<std::uint32_t>(std::get<std::int64_t>(v)), 4));
      return out;
    }
    case Type::NVarChar: {
      if (null) return {0xFF, 0xFF};
      const Bytes units = utf16le(std::get<std::string>(v));
      Bytes out = le(units.size(), 2);
      put(out, units);
      return out;
    }
    case Type::NVarCharMax: {
      // The whole length, one chunk, and the chunk of length 0 that ends it; NULL is the length ~0.
      if (null) return le(~0ULL, 8);
      const Bytes units = utf16le(std::get<std::string>(v));
      Bytes out = le(units.size(), 8);
      if (!units.empty()) {
        put(out, le(units.size(), 4));
        put(out, units);
      }
      put(out, le(0, 4));
      return out;
    }
    case Type::VarChar: {
      // Latin1_General_CI_AS is code page 1252; the catalogue's texts are ASCII.
      if (null) return {0xFF, 0xFF};
      const std::string& text = std::get<std::string>(v);
      Bytes out = le(text.size(), 2);
      out.insert(out.end(), text.begin(), text.end());
      return out;
    }
    case Type::Decimal: {
      if (null) return {0};
      const std::int64_t units = std::get<Decimal>(v).units;
      const int bytes = decimal_bytes(c.precision);
      Bytes out{static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(units < 0 ? 0 : 1)};
      const std::uint64_t magnitude = units < 0 ? static_cast<std::uint64_t>(-units) : static_cast<std::uint64_t>(units);
      put(out, le(magnitude, std::min(bytes - 1, 8)));
      for (int i = 8; i < bytes - 1; ++i) out.push_back(0);
      return out;
    }
    case Type::DateTime2: {
      if (null) return {0};
      const auto& d = std::get<DateTime2>(v);
      Bytes out{8};  // scale 7: five bytes of time, three of date
      put(out, le(d.ticks, 5));
      put(out, le(static_cast<std::uint64_t>(d.days), 3));
      return out;
    }
    case Type::Bit: {
      if (null) return {0};
      return {1, static_cast<std::uint8_t>(std::get<bool>(v) ? 1 : 0)};
    }
  }
  return {};
}

// Days since 0001-01-01 of a proleptic Gregorian date.
std::int64_t days_since_0001(int year, unsigned month, unsigned day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days_since_1970 = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days_since_1970 + 719162;  // 0001-01-01 is 719162 days before 1970-01-01
}
DateTime2 at(int year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s, unsigned ms) {
  return {days_since_0001(year, month, day), ((h * 3600ULL + m * 60ULL + s) * 1000ULL + ms) * 10000ULL};
}

}  // namespace tessalune::mssql::testing::catalogue_detail

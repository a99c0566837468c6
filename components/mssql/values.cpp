/*
 * Turns a TDS type byte into a kind number and its word, and turns raw SQL Server values into the
 * text a result grid shows. The date-time renderers convert whatever they are given into days and
 * nanoseconds since midnight. They then join `date_text` and `time_text` through `datetime_text`,
 * so layout is decided in one place. Day counts from 1900 are rebased to 0001-01-01, leaving a
 * single calendar routine. Apart from constant tables nothing is shared, and the functions can be
 * called in any order.
 */
#include "mssql/values.hpp"

#include <fmt/format.h>

namespace tessalune::mssql {
namespace {

// Indexed by the numbers `column_kind_of` returns, so the order here and the numbers there must
// change together. Some texts repeat (kinds 1 and 14 are both "bit"), so a text does not lead back
// to one kind. Too few entries would still compile and leave null pointers at the end, which must
// not reach the std::string built in `mssql_type_name_text`.
constexpr std::array<const char*, column_kind_count> kind_texts = {"null",
                                                                   "bit",
                                                                   "int1",
                                                                   "int2",
                                                                   "int4",
                                                                   "int8",
                                                                   "datetime4",
                                                                   "float4",
                                                                   "float8",
                                                                   "money",
                                                                   "datetime",
                                                                   "money4",
                                                                   "guid",
                                                                   "int",
                                                                   "bit",
                                                                   "decimal",
                                                                   "numeric",
                                                                   "float",
                                                                   "datetime",
                                                                   "date",
                                                                   "time",
                                                                   "datetime2",
                                                                   "datetime_offset",
                                                                   "binary",
                                                                   "varchar",
                                                                   "binary",
                                                                   "char",
                                                                   "varchar",
                                                                   "char",
                                                                   "xml",
                                                                   "udt",
                                                                   "text",
                                                                   "image",
                                                                   "text",
                                                                   "variant"};

constexpr std::uint64_t nanos_per_second = 1'000'000'000;
constexpr std::uint64_t nanos_per_day = 86'400 * nanos_per_second;
// Days from 0001-01-01 to 1900-01-01.
constexpr std::int64_t days_0001_to_1900 = 693'595;

}  // namespace

// Gives none for an unknown byte instead of kind 0, because 0 is itself a valid kind. `length`
// matters for 0x26 and 0x6D alone.
std::optional<int> column_kind_of(std::uint8_t tds_type, std::int32_t length) noexcept {
  switch (tds_type) {
    case 0x1F: return 0;   // NULLTYPE
    case 0x32: return 1;   // BITTYPE
    case 0x30: return 2;   // INT1TYPE
    case 0x34: return 3;   // INT2TYPE
    case 0x38: return 4;   // INT4TYPE
    case 0x7F: return 5;   // INT8TYPE
    case 0x3A: return 6;   // DATETIM4TYPE
    case 0x3B: return 7;   // FLT4TYPE
    case 0x3E: return 8;   // FLT8TYPE
    case 0x3C:             // MONEYTYPE
    // A four-byte value of this type therefore reads "money"; "money4" comes from 0x7A alone.
    case 0x6E: return 9;   // MONEYNTYPE, whatever its length
    case 0x3D: return 10;  // DATETIMETYPE
    case 0x7A: return 11;  // MONEY4TYPE
    case 0x24: return 12;  // GUIDTYPE
    case 0x26:             // INTNTYPE: by length
      // A nullable integer shares its kind with the fixed type of the same width: length 4 gives
      // kind 4, as 0x38 does. An odd width such as 3 is still accepted, as the general kind 13.
      switch (length) {
        case 1: return 2;
        case 2: return 3;
        case 4: return 4;
        case 8: return 5;
        default: return 13;
      }
    case 0x68: return 14;  // BITNTYPE
    case 0x6A: return 15;  // DECIMALNTYPE
    case 0x6C: return 16;  // NUMERICNTYPE
    case 0x6D:             // FLTNTYPE: by length
      if (length == 4) return 7;
      if (length == 8) return 8;
      return 17;
    case 0x6F: return 18;  // DATETIMNTYPE, whatever its length
    case 0x28: return 19;  // DATENTYPE
    case 0x29: return 20;  // TIMENTYPE
    case 0x2A: return 21;  // DATETIME2NTYPE
    case 0x2B: return 22;  // DATETIMEOFFSETNTYPE
    case 0xA5: return 23;  // BIGVARBINTYPE
    case 0xA7: return 24;  // BIGVARCHRTYPE
    case 0xAD: return 25;  // BIGBINARYTYPE
    case 0xAF: return 26;  // BIGCHARTYPE
    case 0xE7: return 27;  // NVARCHARTYPE
    case 0xEF: return 28;  // NCHARTYPE
    case 0xF1: return 29;  // XMLTYPE
    case 0xF0: return 30;  // UDTTYPE
    case 0x23: return 31;  // TEXTTYPE
    case 0x22: return 32;  // IMAGETYPE
    case 0x63: return 33;  // NTEXTTYPE
    case 0x62: return 34;  // SSVARIANTTYPE
    default: return std::nullopt;
  }
}

std::string mssql_type_name_text(int kind) {
  // Both bounds are tested while `kind` is still signed; -1 cast to std::size_t would become a
  // huge index.
  if (kind < 0 || kind >= column_kind_count) return {};
  return kind_texts[static_cast<std::size_t>(kind)];
}

// Days to civil date after H. Hinnant's days-from-civil inverse, shifted so day 0 is 0001-01-01.
CivilDate civil_from_days_since_0001(std::int64_t days) noexcept {
  // 0001-01-01 is 719'162 days before 1970-01-01.
  std::int64_t z = days - 719'162 + 719'468;
  // Eras are 400-year cycles of 146'097 days, beginning on 1 March. Division truncates toward
  // zero, so a negative `z` is first lowered to round down: -1 gives era -1, and `doe` is then
  // 146'096, still within 0 to 146'096.
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146'097);
  // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
  // 146'096 - 100 + 4 - 1 = 145'999 gives year 399, where 146'000 would give 400.
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March, which puts the leap day at the end of the year. Five months
  // from March span 153 days, hence the fraction. For day 0, `z` and `doy` are 306, so `mp` is 10,
  // `d` is 1 and `m` is 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next civil year:
  // day 0 has `y` 0 and returns year 1.
  return {m <= 2 ? y + 1 : y, m, d};
}

CivilDate civil_from_days_since_1900(std::int64_t days) noexcept { return civil_from_days_since_0001(days + days_0001_to_1900); }

// The sign comes separately from the magnitude, so it survives a zero integer part: 5 at scale 2,
// negative, is "-0.05". `scale` must not exceed 38, since 10^39 does not fit in 128 bits.
std::string decimal_text(bool negative, unsigned __int128 magnitude, unsigned scale) {
  unsigned __int128 divisor = 1;
  for (unsigned i = 0; i < scale; ++i) divisor *= 10;
  auto digits = [](unsigned __int128 v) {
    std::string s;
    // The body runs before the test so that zero yields "0" and not an empty string.
    do {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    } while (v != 0);
    return s;
  };
  std::string out = negative ? "-" : "";
  out += digits(magnitude / divisor);
  out += '.';
  if (scale == 0) {
    out += '0';
  } else {
    std::string fraction = digits(magnitude % divisor);
    // The remainder has lost its leading zeros: 5 at scale 2 leaves "5" and needs one zero before
    // it. The std::min keeps the unsigned subtraction from wrapping.
    out.append(scale - std::min<std::size_t>(scale, fraction.size()), '0');
    out += fraction;
  }
  return out;
}

std::string guid_text(const std::array<std::uint8_t, 16>& w) {
  return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", w[3],
                     w[2], w[1], w[0], w[5], w[4], w[7], w[6], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]);
}

std::string date_text(const CivilDate& date) {
  // Years beyond four digits would carry their sign; SQL Server never sends them.
  if (date.year < 0 || date.year > 9999) return fmt::format("{:+06}-{:02}-{:02}", date.year, date.month, date.day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string time_text(std::uint64_t nanoseconds) {
  const std::uint64_t seconds = nanoseconds / nanos_per_second;
  // Padded to nine digits before trimming, so zeros after the point keep their place: 500 ns is
  // "000000500", then "0000005". A whole second trims down to "0".
  std::string fraction = fmt::format("{:09}", nanoseconds % nanos_per_second);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}:{:02}:{:02}.{}", seconds / 3600, seconds / 60 % 60, seconds % 60, fraction);
}

std::string datetime_text(const CivilDate& date, std::uint64_t nanoseconds) {
  return date_text(date) + " " + time_text(nanoseconds);
}

std::string datetimeoffset_text(std::int64_t utc_days_since_0001, std::uint64_t utc_nanoseconds, std::int32_t offset_minutes) {
  // Local = UTC + offset, carried across midnight either way.
  const std::int64_t offset_nanos = static_cast<std::int64_t>(offset_minutes) * 60 * static_cast<std::int64_t>(nanos_per_second);
  // Signed, because a negative offset can take the sum below zero: 01:00 UTC at -120 minutes is -1
  // hour, which becomes 23:00 on the day before.
  std::int64_t local = static_cast<std::int64_t>(utc_nanoseconds) + offset_nanos;
  std::int64_t days = utc_days_since_0001;
  // A signed copy, since comparing `local` with the unsigned constant would turn a negative value
  // into a huge positive one.
  const auto day = static_cast<std::int64_t>(nanos_per_day);
  while (local < 0) {
    local += day;
    --days;
  }
  while (local >= day) {
    local -= day;
    ++days;
  }
  // The sign is written on its own because the hour part can be zero: -30 minutes has to read
  // "-00:30:00", and -30 / 60 is plain 0.
  const std::int32_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{} {}{:02}:{:02}:00", datetime_text(civil_from_days_since_0001(days), static_cast<std::uint64_t>(local)),
                     offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string legacy_datetime_text(std::int32_t days, std::uint32_t ticks) {
  // Multiplies before dividing so that the fraction of a second is kept, cut to whole nanoseconds.
  // The largest 32-bit tick count times 10^9 still fits in 64 unsigned bits.
  const std::uint64_t nanos = static_cast<std::uint64_t>(ticks) * nanos_per_second / 300;
  return datetime_text(civil_from_days_since_1900(days), nanos);
}

std::string small_datetime_text(std::uint16_t days, std::uint16_t minutes) {
  // Widened first, as a day's worth of nanoseconds is far beyond 32 bits.
  return datetime_text(civil_from_days_since_1900(days), static_cast<std::uint64_t>(minutes) * 60 * nanos_per_second);
}

}  // namespace tessalune::mssql

/*
 * Cuts the fuzzer's bytes into typed fields, hands them to the SQL Server value renderers and
 * aborts when a checked result has an impossible length or range. One cursor runs through the
 * whole input, so adding, removing or widening a take shifts the meaning of the bytes after it for
 * a saved corpus. Short inputs still reach the last renderer.
 */
#include "mssql/fuzz/values_entry.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

#include "mssql/values.hpp"

namespace tessalune::mssql::fuzz {

namespace {

// The input read as consecutive little-endian fields; zeros once it runs out.
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T take() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    // A field cut off by the end keeps the bytes it got: with only 34 12 left, a four-byte take
    // gives 0x1234.
    for (std::size_t i = 0; i < sizeof(T) && at_ < size_; ++i) bytes[i] = data_[at_++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

int values_one_input(const std::uint8_t* data, std::size_t size) {
  Fields in(data, size);
  const auto type = in.take<std::uint8_t>();
  const auto length = in.take<std::int32_t>();
  // No kind is an accepted outcome; a kind that is given must be in range and have a name.
  if (auto kind = column_kind_of(type, length)) {
    if (*kind < 0 || *kind >= column_kind_count || mssql_type_name_text(*kind).empty()) std::abort();
  }
  (void)mssql_type_name_text(in.take<std::int32_t>());

  const bool negative = in.take<std::uint8_t>() & 1;
  const auto scale = in.take<std::uint8_t>() % 39u;  // a decimal's scale is at most 38
  const auto low = in.take<std::uint64_t>();
  const auto high = in.take<std::uint64_t>();
  // The cast precedes the shift because shifting a 64-bit value by 64 is undefined.
  const unsigned __int128 magnitude = (static_cast<unsigned __int128>(high) << 64) | low;
  // 39 digits, a sign, a point and a leading zero at the most.
  if (decimal_text(negative, magnitude, scale).size() > 42) std::abort();

  std::array<std::uint8_t, 16> guid{};
  for (auto& b : guid) b = in.take<std::uint8_t>();
  // 32 hexadecimal digits and four hyphens.
  if (guid_text(guid).size() != 36) std::abort();

  constexpr std::uint64_t day_ns = 86'400'000'000'000;
  // Dates of the wire's range: 3 bytes of days since 0001-01-01.
  const auto days = static_cast<std::int64_t>(in.take<std::uint32_t>() & 0xFFFFFF);
  const auto nanos = in.take<std::uint64_t>() % day_ns;
  const CivilDate date = civil_from_days_since_0001(days);
  // A coarse check: day 31 passes in any month.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) std::abort();
  (void)date_text(date);
  (void)time_text(nanos);
  (void)datetime_text(date, nanos);
  (void)datetimeoffset_text(days, nanos, in.take<std::int16_t>() % 841);  // offsets within ±14:00
  (void)civil_from_days_since_1900(in.take<std::int32_t>());
  (void)legacy_datetime_text(in.take<std::int32_t>() % 2958464, in.take<std::uint32_t>() % 25920000);
  (void)small_datetime_text(in.take<std::uint16_t>(), in.take<std::uint16_t>() % 1440);
  return 0;
}

}  // namespace tessalune::mssql::fuzz

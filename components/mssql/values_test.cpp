/*
 * Pins the exact strings and kind numbers' texts that the value renderers give, using literal
 * expectations worked out by hand. The cases sit at the edges: type lengths outside the usual
 * widths, zero and 38-digit decimals, the first and last supported calendar days, and offsets that
 * cross midnight. No server or connection is involved, and the tests share no state. A change to
 * any text form shows up here as a string mismatch.
 */
#include "mssql/values.hpp"

#include <gtest/gtest.h>

namespace tessalune::mssql {
namespace {

TEST(MsSqlColumnKinds, EveryTdsTypeNamesItsKind) {
  struct Case {
    std::uint8_t type;
    std::int32_t length;
    const char* text;
  };
  // The lengths matter for 0x26 and 0x6D, which appear with each width they map and one they do
  // not (3 and 5). 0x6E and 0x6F appear with 4 and 8 to show that their length changes nothing.
  const Case cases[] = {
      {0x1F, 0, "null"},     {0x32, 1, "bit"},      {0x30, 1, "int1"},      {0x34, 2, "int2"},
      {0x38, 4, "int4"},     {0x7F, 8, "int8"},     {0x26, 1, "int1"},      {0x26, 2, "int2"},
      {0x26, 4, "int4"},     {0x26, 8, "int8"},     {0x26, 3, "int"},       {0x3A, 4, "datetime4"},
      {0x3B, 4, "float4"},   {0x3E, 8, "float8"},   {0x6D, 4, "float4"},    {0x6D, 8, "float8"},
      {0x6D, 5, "float"},    {0x3C, 8, "money"},    {0x6E, 4, "money"},     {0x6E, 8, "money"},
      {0x3D, 8, "datetime"}, {0x6F, 4, "datetime"}, {0x6F, 8, "datetime"},  {0x7A, 4, "money4"},
      {0x24, 16, "guid"},    {0x68, 1, "bit"},      {0x6A, 17, "decimal"},  {0x6C, 17, "numeric"},
      {0x28, 3, "date"},     {0x29, 5, "time"},     {0x2A, 8, "datetime2"}, {0x2B, 10, "datetime_offset"},
      {0xA5, 10, "binary"},  {0xA7, 10, "varchar"}, {0xAD, 10, "binary"},   {0xAF, 10, "char"},
      {0xE7, 20, "varchar"}, {0xEF, 20, "char"},    {0xF1, 0, "xml"},       {0xF0, 0, "udt"},
      {0x23, 0, "text"},     {0x22, 0, "image"},    {0x63, 0, "text"},      {0x62, 0, "variant"},
  };
  for (const auto& c : cases) {
    auto kind = column_kind_of(c.type, c.length);
    // Stops the test before an empty optional is dereferenced. The cast to int prints the byte as
    // a number and not as a character.
    ASSERT_TRUE(kind) << int(c.type);
    EXPECT_EQ(mssql_type_name_text(*kind), c.text) << "type " << int(c.type) << " length " << c.length;
  }
  EXPECT_FALSE(column_kind_of(0x01, 0));
  // 35 and -1 are the nearest numbers outside the valid range, one at each end.
  EXPECT_EQ(mssql_type_name_text(35), "");
  EXPECT_EQ(mssql_type_name_text(-1), "");
}

TEST(MsSqlTextForms, Decimals) {
  EXPECT_EQ(decimal_text(false, 150, 2), "1.50");
  EXPECT_EQ(decimal_text(true, 150, 2), "-1.50");
  // The integer part is zero here, so both the sign and the padding zero have to come from outside
  // the digits.
  EXPECT_EQ(decimal_text(true, 5, 2), "-0.05");
  EXPECT_EQ(decimal_text(false, 7, 0), "7.0");
  EXPECT_EQ(decimal_text(false, 0, 3), "0.000");
  // The 38-digit maximum needs the full 128 bits.
  unsigned __int128 max38 = 0;
  // Built digit by digit, as the language has no 128-bit integer literal.
  for (int i = 0; i < 38; ++i) max38 = max38 * 10 + 9;
  EXPECT_EQ(decimal_text(false, max38, 10), "9999999999999999999999999999.9999999999");
}

TEST(MsSqlTextForms, GuidReversesTheFirstThreeGroups) {
  // The bytes are chosen so that the text counts up from 00 to ff: 33 22 11 00 must come out as
  // 00112233, while the last eight bytes keep their order.
  const std::array<std::uint8_t, 16> wire = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(guid_text(wire), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(MsSqlTextForms, DatesAndTimes) {
  EXPECT_EQ(date_text(civil_from_days_since_0001(0)), "0001-01-01");
  // Day 0 is 0001-01-01, so the last day of year 9999 is one less than the 3'652'059 days in those
  // years.
  EXPECT_EQ(date_text(civil_from_days_since_0001(3'652'058)), "9999-12-31");
  EXPECT_EQ(date_text(civil_from_days_since_1900(0)), "1900-01-01");
  EXPECT_EQ(date_text(civil_from_days_since_1900(-1)), "1899-12-31");
  EXPECT_EQ(date_text(civil_from_days_since_1900(45'320)), "2024-01-31");
  EXPECT_EQ(date_text(civil_from_days_since_1900(31 + 28)), "1900-03-01");  // 1900 is no leap year
  // Five-digit years take the signed form, built directly because the type itself sets no limit on
  // the year.
  EXPECT_EQ(date_text(CivilDate{10000, 1, 1}), "+10000-01-01");

  EXPECT_EQ(time_text((9 * 3600 + 5 * 60 + 3) * 1'000'000'000ULL), "9:05:03.0");
  // Seven fraction digits remain, since the two trailing zeros are trimmed.
  EXPECT_EQ(time_text((13 * 3600 + 45 * 60) * 1'000'000'000ULL + 123'456'700), "13:45:00.1234567");

  // datetime ticks are 1/300 s: .997 is tick 299, which is 996666666 ns.
  const std::uint32_t ticks = (10 * 3600 + 20 * 60 + 30) * 300 + 299;
  EXPECT_EQ(legacy_datetime_text(45'320, ticks), "2024-01-31 10:20:30.996666666");
  // The time of day still counts forward from midnight when the day number is negative.
  EXPECT_EQ(legacy_datetime_text(-1, 0), "1899-12-31 0:00:00.0");
  EXPECT_EQ(small_datetime_text(45'320, 10 * 60 + 21), "2024-01-31 10:21:00.0");
}

TEST(MsSqlTextForms, DateTimeOffsetShowsLocalTimeAndOffset) {
  const std::int64_t day = 693'595 + 45'320;  // 2024-01-31, from 0001-01-01
  const std::uint64_t second = 1'000'000'000;
  struct Case {
    std::int64_t days;
    std::uint64_t utc;
    std::int32_t offset;
    const char* text;
  };
  // The first two rows reach the same local time from opposite offsets: 08:35:03 plus 5:30, and
  // 22:05:03 minus 8:00. The fourth starts on 2023-12-31 at 23:00 and gains two hours, so day,
  // month and year all change.
  const Case cases[] = {
      // 08:35:03 UTC at +05:30 is 14:05:03 local.
      {day, (8 * 3600 + 35 * 60 + 3) * second, 330, "2024-01-31 14:05:03.0 +05:30:00"},
      {day, (22 * 3600 + 5 * 60 + 3) * second, -480, "2024-01-31 14:05:03.0 -08:00:00"},
      {day, 0, 0, "2024-01-31 0:00:00.0 +00:00:00"},
      // Carried into the next day and year, and back into the previous one.
      {693'595 + 45'289, 23 * 3600 * second, 120, "2024-01-01 1:00:00.0 +02:00:00"},
      {day, 3600 * second, -120, "2024-01-30 23:00:00.0 -02:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(datetimeoffset_text(c.days, c.utc, c.offset), c.text);
}

}  // namespace
}  // namespace tessalune::mssql

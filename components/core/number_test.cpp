/*
 * Checks the integer and float parsers and the float writers against exact texts and values.
 * Integer cases pass through one helper that folds a value or an error into a string, so a single
 * table can hold both outcomes. Float cases compare parsed values or written texts with literals,
 * mostly on either side of a bound where the result changes form. The last test joins both halves:
 * it writes generated values and parses the texts back. The tests share only constants, so they
 * can run in any order.
 */
#include "core/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using tessalune::core::format_float;
using tessalune::core::format_float32;
using tessalune::core::format_float32_plain;
using tessalune::core::format_float_plain;
using tessalune::core::parse_float;
using tessalune::core::parse_float32;
using tessalune::core::parse_int;

// Gives the parsed value in decimal, or the error's display text. std::to_string has no overload
// for the 8-bit types, so they promote to int and print as numbers, not as characters.
template <class T>
std::string int_outcome(std::string_view text) {
  auto r = parse_int<T>(text);
  if (!r) return std::string(r.error().display());
  return std::to_string(*r);
}

// These texts are spelled out here instead of being taken from the parser, so a change to the
// wording the user sees fails the tests.
constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kDigit = "invalid digit found in string";
constexpr const char* kLarge = "number too large to fit in target type";
constexpr const char* kSmall = "number too small to fit in target type";

// Each text is read as a signed and as an unsigned byte. "-128" fits the signed type because a
// minus raises the magnitude limit from 127 to 128. The unsigned type does not take "-" as a sign,
// so the character reaches the digit reader and even "-0" is an invalid digit.
TEST(ParseInt, EightBitBoundsSignsAndJunk) {
  struct Case {
    const char* text;
    std::string i8;
    std::string u8;
  };
  const Case cases[] = {
      {"127", "127", "127"},
      {"-128", "-128", kDigit},
      {"128", kLarge, "128"},
      {"-129", kSmall, kDigit},
      {"255", kLarge, "255"},
      {"256", kLarge, kLarge},
      {"+5", "5", "5"},
      {"+0", "0", "0"},
      {"-0", "0", kDigit},
      {"", kEmpty, kEmpty},
      {"-", kDigit, kDigit},
      {"+", kDigit, kDigit},
      {" 5", kDigit, kDigit},
      {"5 ", kDigit, kDigit},
      {"5.0", kDigit, kDigit},
      {"1e2", kDigit, kDigit},
      {"0x1", kDigit, kDigit},
      {"1_0", kDigit, kDigit},
      {"++5", kDigit, kDigit},
      {"+-5", kDigit, kDigit},
      {"007", "7", "7"},
      // The first fault from the left wins: overflow before the bad digit, and the reverse.
      {"999x", kLarge, kLarge},
      {"9x99", kDigit, kDigit},
      {"-999x", kSmall, kDigit},
  };
  // EXPECT, not ASSERT, lets the remaining rows run after a mismatch; the quotes in the message
  // make texts with spaces or no characters visible.
  for (const auto& c : cases) {
    EXPECT_EQ(int_outcome<std::int8_t>(c.text), c.i8) << "i8 of '" << c.text << "'";
    EXPECT_EQ(int_outcome<std::uint8_t>(c.text), c.u8) << "u8 of '" << c.text << "'";
  }
}

// Takes values at a type's limit and one past it. For the lowest 64-bit value the magnitude is
// 9223372036854775808, which no int64_t holds; parse_int negates 9223372036854775807 and then
// subtracts 1, so no step overflows.
TEST(ParseInt, EveryWidthAtItsLimits) {
  EXPECT_EQ(int_outcome<std::int16_t>("-32768"), "-32768");
  EXPECT_EQ(int_outcome<std::int16_t>("32768"), kLarge);
  EXPECT_EQ(int_outcome<std::uint16_t>("65535"), "65535");
  EXPECT_EQ(int_outcome<std::uint16_t>("65536"), kLarge);
  EXPECT_EQ(int_outcome<std::int32_t>("-2147483648"), "-2147483648");
  EXPECT_EQ(int_outcome<std::int32_t>("-2147483649"), kSmall);
  EXPECT_EQ(int_outcome<std::uint32_t>("4294967296"), kLarge);
  EXPECT_EQ(int_outcome<std::int64_t>("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(int_outcome<std::int64_t>("9223372036854775807"), "9223372036854775807");
  EXPECT_EQ(int_outcome<std::int64_t>("9223372036854775808"), kLarge);
  EXPECT_EQ(int_outcome<std::int64_t>("-9223372036854775809"), kSmall);
  EXPECT_EQ(int_outcome<std::uint64_t>("18446744073709551615"), "18446744073709551615");
  // The limit here is the largest std::uint64_t, so this number does not even fit the type that
  // collects the digits; the overflow has to be noticed before it wraps.
  EXPECT_EQ(int_outcome<std::uint64_t>("18446744073709551616"), kLarge);
  EXPECT_EQ(int_outcome<std::uint64_t>("99999999999999999999999"), kLarge);
  // Expects a 64-bit std::size_t; a narrower machine word would make this text too large.
  EXPECT_EQ(int_outcome<std::size_t>("18446744073709551615"), "18446744073709551615");
}

TEST(ParseFloat, SyntaxAndSpecialWords) {
  struct Case {
    const char* text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case ok[] = {
      {"1e3", 1000},    {"+1.5", 1.5}, {"-2.5E-1", -0.25},  {".5", 0.5},   {"5.", 5},
      {"1e+2", 100},    {"inf", inf},  {"-Infinity", -inf}, {"+INF", inf}, {"1e400", inf},
      {"-1e400", -inf}, {"1e-400", 0}, {"0.1", 0.1},        {"007", 7},    {"2.2250738585072014e-308", 2.2250738585072014e-308},
  };
  for (const auto& c : ok) {
    auto r = parse_float(c.text);
    // ASSERT stops the test here, because the next line dereferences the result and needs a value.
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.value) << c.text;
  }
  // The table compares with ==, which holds for 0.0 and -0.0 and fails for NaN against itself, so
  // the sign of an underflowed zero and the NaN words need their own checks.
  EXPECT_TRUE(std::signbit(*parse_float("-1e-400")));
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  EXPECT_TRUE(std::isnan(*parse_float("-nan")));

  EXPECT_EQ(parse_float("").error().display(), "cannot parse float from empty string");
  for (const char* bad :
       {"abc", ".", "-", "+", "e5", "1e", "1e+", " 1", "1 ", "1.2.3", "0x10", "nan(1)", "infinit", "1,5", "--1", "1e5.0"}) {
    auto r = parse_float(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), "invalid float literal") << bad;
  }
}

// The last text is 1e-26 above 1 + 2^-24, the midpoint between 1 and the next float, so it must
// round up. A double cannot hold that small excess: it would land on the midpoint, and the tie
// would then go to the even neighbour, 1.0f.
TEST(ParseFloat, ThirtyTwoBitRoundsOnceAndOverflowsToInfinity) {
  EXPECT_EQ(*parse_float32("0.1"), 0.1f);
  EXPECT_EQ(*parse_float32("3.4028235e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(*parse_float32("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*parse_float32("1e-50"), 0.0f);
  // Rounding via a double first would give the neighbour of the correctly rounded float.
  EXPECT_EQ(*parse_float32("1.00000005960464477539062501"), 1.00000011920928955078125f);
}

// Neighbouring rows pin the switch between layouts: 9999999999999998.0 is positional and 1e16 is
// not, 1e-5 is positional and 9e-6 is not.
TEST(FormatFloat, RecordReaderLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {80.0, "80.0"},
      {1.5, "1.5"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {8080.0, "8080.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345e17, "1.2345e17"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {9e-6, "9e-6"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // Comparing texts instead of values lets the same loop tell -0.0 from 0.0 and check NaN.
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text);
}

// Widening 0.1f to double and writing that would give about 0.10000000149, so this fails if the
// 32-bit form goes through the 64-bit one. The 1e13f and 1e-6f rows pin its own layout bounds.
TEST(FormatFloat, ThirtyTwoBitUsesItsOwnShortestDigits) {
  EXPECT_EQ(format_float32(0.1f), "0.1");
  EXPECT_EQ(format_float32(3.0f), "3.0");
  EXPECT_EQ(format_float32(16777216.0f), "16777216.0");
  EXPECT_EQ(format_float32(1e13f), "1e13");
  EXPECT_EQ(format_float32(1e-6f), "0.000001");
  EXPECT_EQ(format_float32(1e-7f), "1e-7");
  EXPECT_EQ(format_float32(3.4028235e38f), "3.4028235e38");
}

TEST(FormatFloat, PlainLayoutNeverUsesAnExponent) {
  EXPECT_EQ(format_float_plain(3.0), "3");
  EXPECT_EQ(format_float_plain(-0.0), "-0");
  EXPECT_EQ(format_float_plain(1e21), "1000000000000000000000");
  EXPECT_EQ(format_float_plain(1e-7), "0.0000001");
  EXPECT_EQ(format_float_plain(-0.5), "-0.5");
  EXPECT_EQ(format_float_plain(12.25), "12.25");
  EXPECT_EQ(format_float_plain(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_float_plain(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_float32_plain(1e-7f), "0.0000001");
  EXPECT_EQ(format_float32_plain(0.1f), "0.1");
  EXPECT_EQ(format_float32_plain(3.0f), "3");
}

// The seed is fixed, so each run tests the same sequence and a failure can be repeated.
TEST(FormatFloat, EveryTextReadsBackToTheSameValue) {
  // A walk over many magnitudes and mantissas: both layouts must round-trip exactly.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 20000; ++i) {
    // Three xorshift steps give the next state. They map a nonzero state to a nonzero one, so the
    // walk cannot get stuck at zero.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double value;
    static_assert(sizeof value == sizeof state);
    // Copies the bits unchanged, so the exponent varies as freely as the mantissa; a numeric
    // conversion would give only large whole values.
    std::memcpy(&value, &state, sizeof value);
    // Infinities and NaNs are skipped; a NaN would fail the equality check even when read back
    // correctly.
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(*parse_float(format_float(value)), value) << format_float(value);
    ASSERT_EQ(*parse_float(format_float_plain(value)), value) << format_float_plain(value);
    const auto single = static_cast<float>(value);
    // A double beyond the float range has no finite float to test, while one too small becomes
    // zero and is still checked.
    if (std::isfinite(single)) {
      ASSERT_EQ(*parse_float32(format_float32(single)), single) << format_float32(single);
    }
  }
}

}  // namespace

#pragma once
// Decimal numbers as the engines send them and as the product writes them.
//
// Integer texts: an optional "+" (any type) or "-" (signed types only), then one or more ASCII
// digits, nothing else. Float texts: an optional sign, digits with an optional point (digits on
// at least one side), an optional exponent "e"/"E" with optional sign, or the words "inf",
// "infinity", "nan" in any case. Out-of-range floats become infinity or zero, never an error.
//
// Float writing comes in two layouts, both with the shortest digits that read back to the same
// value:
//   format_float      whole values below 1e16 as "80.0"; 1e-5 <= |x| < 1e16 positional ("1.5",
//                     "0.00001"); otherwise exponent form "1e20", "1.5e-7" (no "+", no padding).
//                     Zero "0.0" / "-0.0"; non-finite "NaN", "inf", "-inf".
//   format_float_plain always positional, whole values without a fraction ("3", "-0",
//                     "0.0000001", 1e21 as "1" and 21 zeros); non-finite as above.
// The 32-bit forms take the shortest digits of the float itself (0.1f gives "0.1"); their
// exponent-form bounds are 1e-6 <= |x| < 1e13.
#include "core/result.hpp"

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tessalune::core {

// Why an integer text was refused; display() is the exact text the user sees.
class ParseIntError {
 public:
  enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };
  constexpr explicit ParseIntError(Kind kind) noexcept : kind_(kind) {}
  constexpr Kind kind() const noexcept { return kind_; }
  std::string_view display() const noexcept;
  friend constexpr bool operator==(ParseIntError, ParseIntError) = default;

 private:
  Kind kind_;
};

// Why a float text was refused; display() is the exact text the user sees.
class ParseFloatError {
 public:
  enum class Kind : std::uint8_t { Empty, Invalid };
  constexpr explicit ParseFloatError(Kind kind) noexcept : kind_(kind) {}
  constexpr Kind kind() const noexcept { return kind_; }
  std::string_view display() const noexcept;
  friend constexpr bool operator==(ParseFloatError, ParseFloatError) = default;

 private:
  Kind kind_;
};

namespace detail {
// Reads the digits of `text` (no sign) into a magnitude no larger than `limit`.
Result<std::uint64_t, ParseIntError> parse_magnitude(std::string_view digits, std::uint64_t limit, bool negative) noexcept;
}  // namespace detail

// Parses a decimal integer of type T (every width, signed or unsigned, and the machine word).
template <std::integral T>
requires(!std::same_as<T, bool>) [[nodiscard]] Result<T, ParseIntError> parse_int(std::string_view text) noexcept {
  if (text.empty()) return Unexpected(ParseIntError(ParseIntError::Kind::Empty));
  bool negative = false;
  if (text.front() == '+' || (std::signed_integral<T> && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A lone sign is a bad digit, not an empty text.
    if (text.empty()) return Unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
  }
  // The magnitude of the most negative value is one more than the largest positive one.
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
  auto magnitude = detail::parse_magnitude(text, limit, negative);
  if (!magnitude) return Unexpected(magnitude.error());
  if (negative) return static_cast<T>(-static_cast<std::int64_t>(*magnitude - 1) - 1);
  return static_cast<T>(*magnitude);
}

// Parses a decimal float as the nearest 64-bit value.
[[nodiscard]] Result<double, ParseFloatError> parse_float(std::string_view text) noexcept;
// Parses a decimal float as the nearest 32-bit value (rounded once, from the text).
[[nodiscard]] Result<float, ParseFloatError> parse_float32(std::string_view text) noexcept;

// Shortest round-trip text, exponent form at the ends of the range (see the file comment).
std::string format_float(double value);
std::string format_float32(float value);
// The same, appended to `out` (the JSON writer's path, no temporary string).
void append_float(std::string& out, double value);
void append_float32(std::string& out, float value);

// Shortest round-trip text, always positional, whole values without a fraction.
std::string format_float_plain(double value);
std::string format_float32_plain(float value);

}  // namespace tessalune::core

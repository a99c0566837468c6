#include "core/number.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tessalune::core {

std::string_view ParseIntError::display() const noexcept {
  switch (kind_) {
    case Kind::Empty: return "cannot parse integer from empty string";
    case Kind::InvalidDigit: return "invalid digit found in string";
    case Kind::PosOverflow: return "number too large to fit in target type";
    case Kind::NegOverflow: return "number too small to fit in target type";
  }
  return "invalid digit found in string";
}

std::string_view ParseFloatError::display() const noexcept {
  switch (kind_) {
    case Kind::Empty: return "cannot parse float from empty string";
    case Kind::Invalid: return "invalid float literal";
  }
  return "invalid float literal";
}

namespace detail {

// Digits are read left to right and the first fault met wins, so "999x" into a u8 is too large,
// while "9x99" has a bad digit.
Result<std::uint64_t, ParseIntError> parse_magnitude(std::string_view digits, std::uint64_t limit, bool negative) noexcept {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Unexpected(ParseIntError(ParseIntError::Kind::InvalidDigit));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) {
      return Unexpected(ParseIntError(negative ? ParseIntError::Kind::NegOverflow : ParseIntError::Kind::PosOverflow));
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace detail

namespace {

bool equals_ignore_case(std::string_view text, std::string_view word) noexcept {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Checks the decimal syntax of the file comment (after the sign) and tells whether the value
// is huge rather than tiny, for texts that fall outside the type's range.
struct DecimalShape {
  bool valid = false;
  bool all_zero = true;
  // Decimal exponent of the first significant digit, saturated far outside any float range.
  std::int64_t magnitude = 0;
};

DecimalShape decimal_shape(std::string_view s) noexcept {
  DecimalShape shape;
  std::size_t i = 0;
  std::int64_t int_digits_after_lead = 0;  // significant digits before the point
  std::int64_t zeros_after_point = 0;      // zeros after the point before the first significant
  bool seen_digit = false;
  while (i < s.size() && is_digit(s[i])) {
    seen_digit = true;
    if (s[i] != '0' || !shape.all_zero) {
      shape.all_zero = false;
      if (int_digits_after_lead < 100000) ++int_digits_after_lead;
    }
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      seen_digit = true;
      if (shape.all_zero) {
        if (s[i] == '0') {
          if (zeros_after_point < 100000) ++zeros_after_point;
        } else {
          shape.all_zero = false;
        }
      }
      ++i;
    }
  }
  if (!seen_digit) return shape;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i == s.size() || !is_digit(s[i])) return shape;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return shape;
  shape.valid = true;
  shape.magnitude = int_digits_after_lead > 0 ? int_digits_after_lead + exponent : exponent - zeros_after_point;
  return shape;
}

template <class F>
Result<F, ParseFloatError> parse_float_as(std::string_view text) noexcept {
  if (text.empty()) return Unexpected(ParseFloatError(ParseFloatError::Kind::Empty));
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const F sign = negative ? F(-1) : F(1);
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    return sign * std::numeric_limits<F>::infinity();
  }
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<F>::quiet_NaN();

  const DecimalShape shape = decimal_shape(body);
  if (!shape.valid) return Unexpected(ParseFloatError(ParseFloatError::Kind::Invalid));
  F value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range reads as infinity, below it as zero: only the magnitude decides which.
    value = shape.magnitude > 0 ? std::numeric_limits<F>::infinity() : F(0);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return Unexpected(ParseFloatError(ParseFloatError::Kind::Invalid));
  }
  return sign * value;
}

// The shortest digits of a finite, non-zero value and the decimal exponent of the first one:
// value = 0.d1d2... x 10^point.
struct Digits {
  std::array<char, 24> digits{};
  int count = 0;
  int point = 0;
};

template <class F>
Digits shortest_digits(F magnitude) noexcept {
  std::array<char, 48> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
  Digits d;
  const char* p = buffer.data();
  for (; p != result.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[static_cast<std::size_t>(d.count++)] = *p;
  }
  int exponent = 0;
  if (p != result.ptr) {
    ++p;  // 'e'
    std::from_chars(*p == '+' ? p + 1 : p, result.ptr, exponent);
  }
  d.point = exponent + 1;
  return d;
}

bool append_special(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Lays out the digits positionally; `whole_suffix` is what a value without fraction ends with.
void append_positional(std::string& out, const Digits& d, std::string_view whole_suffix) {
  const std::string_view digits(d.digits.data(), static_cast<std::size_t>(d.count));
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += digits;
  } else if (d.point >= d.count) {
    out += digits;
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    out += whole_suffix;
  } else {
    out += digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.point));
  }
}

// `upper`: the first decimal exponent of the first digit that takes the exponent form at the top
// (17 for doubles: 1e16); `lower`: the largest that takes it at the bottom (-5: 9e-6).
template <class F>
void append_float_as(std::string& out, F value, int upper, int lower) {
  if (append_special(out, static_cast<double>(value))) return;
  if (std::signbit(value)) out += '-';
  if (value == F(0)) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(std::fabs(value));
  if (d.point > lower && d.point < upper) {
    append_positional(out, d, ".0");
    return;
  }
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits.data() + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  std::array<char, 8> exponent{};
  const auto end = std::to_chars(exponent.data(), exponent.data() + exponent.size(), d.point - 1);
  out.append(exponent.data(), end.ptr);
}

template <class F>
std::string format_plain_as(F value) {
  std::string out;
  if (append_special(out, static_cast<double>(value))) return out;
  if (std::signbit(value)) out += '-';
  if (value == F(0)) {
    out += '0';
    return out;
  }
  append_positional(out, shortest_digits(std::fabs(value)), "");
  return out;
}

}  // namespace

Result<double, ParseFloatError> parse_float(std::string_view text) noexcept { return parse_float_as<double>(text); }

Result<float, ParseFloatError> parse_float32(std::string_view text) noexcept { return parse_float_as<float>(text); }

void append_float(std::string& out, double value) { append_float_as(out, value, 17, -5); }
void append_float32(std::string& out, float value) { append_float_as(out, value, 14, -6); }

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string format_float32(float value) {
  std::string out;
  append_float32(out, value);
  return out;
}

std::string format_float_plain(double value) { return format_plain_as(value); }
std::string format_float32_plain(float value) { return format_plain_as(value); }

}  // namespace tessalune::core

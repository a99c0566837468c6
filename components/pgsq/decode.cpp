/*
 * Turns the text form of a cell into a typed value or into an error that says what was wrong. The
 * number and bytea parsers check UTF-8 before syntax, so broken bytes are reported as such and not
 * as a bad digit. The decoder template in the header picks a parser by column type and writes to a
 * sink; pg_decode_text_value passes a sink that holds one cell, so single values and streamed
 * results follow the same rules.
 */
#include "pgsq/decode.hpp"

#include <fmt/format.h>

#include "core/number.hpp"
#include "core/overloaded.hpp"
#include "core/utf8.hpp"
#include "json/value.hpp"

namespace tessalune::pgsq {
namespace {

using Kind = PgDecodeError::Kind;

// The sense is inverted: a value means the bytes are bad, nullopt that they may be parsed.
std::optional<PgDecodeError> utf8_fault(std::string_view bytes) {
  if (auto v = core::validate_utf8(bytes); !v) return PgDecodeError(Kind::InvalidUtf8, v.error().display());
  return std::nullopt;
}

// The four integer parsers differ only in T, which sets the range of the result: 40000 can be an
// int4 but not an int2.
template <class T>
Result<T, PgDecodeError> parse_integer(std::string_view bytes) {
  if (auto e = utf8_fault(bytes)) return Unexpected(std::move(*e));
  auto v = core::parse_int<T>(bytes);
  if (!v) return Unexpected(PgDecodeError(Kind::ParseInt, std::string(v.error().display())));
  return *v;
}

// Gives -1 for anything but a hex digit, so a caller must test the result before shifting it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole UTF-8 character that starts at `at` (the text is known to be valid).
std::string_view char_at(std::string_view text, std::size_t at) {
  // The cast matters where char is signed: 0xE2 would be negative, pass as below 0x80 and be cut
  // to one byte instead of three. `at` must be the start of a character; the bytea parser ensures
  // this, as only ASCII digits precede the first bad one.
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return text.substr(at, n);
}

}  // namespace

std::string PgDecodeError::display() const {
  switch (kind_) {
    case Kind::UnsupportedFormat: return "Unsupported format: Only support 'text' format";
    case Kind::InvalidUtf8: return "Invalid uft8: " + detail_;
    case Kind::ParseInt: return "Parse int: " + detail_;
    case Kind::ParseFloat: return "Parse float: " + detail_;
    case Kind::InvalidBytes: return "Invalid bytes: bytes must start with '\\x'";
    case Kind::ParseBytes: return "Parse bytes: " + detail_;
    case Kind::InvalidBool: return fmt::format("Invalid bool: '{}'", detail_);
    case Kind::InvalidJson: return "Invalid JSON: " + detail_;
  }
  // Reached only if kind_ holds a value outside the enumerators, since the cases above all return.
  return detail_;
}

std::vector<SqlColumn> pg_type_name(std::vector<PgColumn> columns) {
  std::vector<SqlColumn> out;
  out.reserve(columns.size());
  for (auto& c : columns) {
    // An OID missing from the built-in table gives an empty type name, not an error. The named
    // case takes its argument by non-const reference so that the string can be moved out.
    std::string datatype =
        std::visit(core::overloaded{[](const PgTypeKnown& k) { return std::string(pg_builtin_type_name(k.oid).value_or("")); },
                                    [](PgTypeNamed& n) { return std::move(n.name); }},
                   c.column_type);
    out.push_back({std::move(c.name), std::move(datatype)});
  }
  return out;
}

Result<float, PgDecodeError> pg_parse_float4(std::string_view bytes) {
  if (auto e = utf8_fault(bytes)) return Unexpected(std::move(*e));
  auto v = core::parse_float32(bytes);
  if (!v) return Unexpected(PgDecodeError(Kind::ParseFloat, std::string(v.error().display())));
  return *v;
}

Result<double, PgDecodeError> pg_parse_float8(std::string_view bytes) {
  if (auto e = utf8_fault(bytes)) return Unexpected(std::move(*e));
  auto v = core::parse_float(bytes);
  if (!v) return Unexpected(PgDecodeError(Kind::ParseFloat, std::string(v.error().display())));
  return *v;
}

Result<std::int16_t, PgDecodeError> pg_parse_int2(std::string_view bytes) { return parse_integer<std::int16_t>(bytes); }
Result<std::int32_t, PgDecodeError> pg_parse_int4(std::string_view bytes) { return parse_integer<std::int32_t>(bytes); }
Result<std::int64_t, PgDecodeError> pg_parse_int8(std::string_view bytes) { return parse_integer<std::int64_t>(bytes); }
Result<std::uint32_t, PgDecodeError> pg_parse_oid(std::string_view bytes) { return parse_integer<std::uint32_t>(bytes); }

std::string pg_parse_text(std::string_view bytes) { return core::decode_utf8_lossy(bytes); }

Result<json::Value, PgDecodeError> pg_parse_json(std::string_view bytes) {
  // UTF-8 is not checked separately here, so a failure of the reader comes back as InvalidJson
  // whatever its cause.
  auto value = json::parse_value(bytes);
  if (!value) return Unexpected(PgDecodeError(Kind::InvalidJson, value.error().display()));
  return std::move(*value);
}

Result<std::string, PgDecodeError> pg_reformat_json(std::string_view bytes) {
  auto value = pg_parse_json(bytes);
  if (!value) return Unexpected(std::move(value.error()));
  std::string text;
  json::write_value_pretty(text, *value);
  return text;
}

Result<std::vector<std::uint8_t>, PgDecodeError> pg_parse_bytea_hex(std::string_view bytes) {
  if (auto e = utf8_fault(bytes)) return Unexpected(std::move(*e));
  if (bytes.size() < 2 || bytes[0] != '\\' || bytes[1] != 'x') return Unexpected(PgDecodeError(Kind::InvalidBytes));
  const std::string_view digits = bytes.substr(2);
  // Checked before the digits are read, so the loop can take k + 1 without a bounds test. "\x"
  // alone passes and gives an empty vector.
  if (digits.size() % 2 != 0) return Unexpected(PgDecodeError(Kind::ParseBytes, "Odd number of digits"));
  std::vector<std::uint8_t> out;
  out.reserve(digits.size() / 2);
  for (std::size_t k = 0; k < digits.size(); k += 2) {
    const int hi = hex_value(digits[k]);
    const int lo = hex_value(digits[k + 1]);
    // Points at the first bad digit of the pair, counted after the "\x" prefix: for "\x4g" hi is
    // 4, lo is -1 and the position is 1.
    const std::size_t bad = hi < 0 ? k : k + 1;
    if (hi < 0 || lo < 0)
      return Unexpected(
          PgDecodeError(Kind::ParseBytes, fmt::format("Invalid character '{}' at position {}", char_at(digits, bad), bad)));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

namespace {

// Catches the one cell of pg_decode_text_into as a value.
struct OneCell {
  CellValue value;
  void add_null() { value = CellNull{}; }
  void add_bool(bool b) { value = b; }
  template <class T>
  void add_number(T n) {
    // Naming the alternative keeps the column's own width; plain assignment would leave the choice
    // to overload resolution.
    value.emplace<T>(n);
  }
  void add_text(std::string_view text) { value.emplace<std::string>(text); }
  void add_bytes(const std::uint8_t* data, std::size_t size) { value = CellBlob{{data, data + size}}; }
};

}  // namespace

Result<CellValue, PgDecodeError> pg_decode_text_value(const PgColumn& column, std::optional<std::string_view> cell) {
  OneCell out;
  // The template makes exactly one add call when it succeeds, so `value` has been set by the time
  // it is moved out.
  if (auto decoded = pg_decode_text_into(out, column, cell); !decoded) return Unexpected(std::move(decoded.error()));
  return std::move(out.value);
}

}  // namespace tessalune::pgsq

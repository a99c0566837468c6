/*
 * Turns reading errors into their message texts. The functions in msg come in two layers: some
 * describe what was expected, such as struct_with or name_list, and others, such as invalid_type,
 * put such a description into a full sentence. ReadError::display then adds the position, if there
 * is one. ReadError equality includes the message, so rewording a text here also changes which
 * errors compare equal.
 */
#include "json/error.hpp"

#include <fmt/format.h>

namespace tessalune::json {

std::string ReadError::display() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// The views refer to string literals, so they stay valid for the whole run.
std::string_view syntax_text(Syntax s) {
  switch (s) {
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_comma_or_bracket: return "expected `,` or `]`";
    case Syntax::expected_comma_or_brace: return "expected `,` or `}`";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::expected_value: return "expected value";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::invalid_unicode: return "invalid unicode code point";
    case Syntax::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::key_must_be_string: return "key must be a string";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::trailing_characters: return "trailing characters";
    case Syntax::recursion_limit: return "recursion limit exceeded";
    case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator lacks a text.
  return "invalid JSON";
}

namespace msg {

// The key goes in as it stands, without escaping, even if it contains a backtick.
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
// n is the length found; the wanted one is part of expected. A length of 1 with
// struct_with("Leaf", 3) gives "invalid length 1, expected struct Leaf with 3 elements".
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  // unknown_variant then ends in "expected no variants".
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator precedes every name but the first, and no "or" comes before the last.
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}

std::string struct_of(std::string_view record) { return fmt::format("struct {}", record); }
// Only 1 takes the singular, so 0 gives "0 elements".
std::string struct_with(std::string_view record, std::size_t n) {
  return fmt::format("struct {} with {} element{}", record, n, n == 1 ? "" : "s");
}
std::string struct_variant(std::string_view e, std::string_view v) { return fmt::format("struct variant {}::{}", e, v); }
std::string unit_variant(std::string_view e, std::string_view v) { return fmt::format("unit variant {}::{}", e, v); }
std::string tagged_enum(std::string_view e) { return fmt::format("adjacently tagged enum {}", e); }
std::string elements_in_sequence(std::size_t n) { return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"); }
// The upper bound is exclusive: three variants give "0 <= i < 3", so 2 is the last valid index.
std::string variant_index(std::size_t n) { return fmt::format("variant index 0 <= i < {}", n); }

}  // namespace msg
}  // namespace tessalune::json

#pragma once
// The reading error of every JSON reader, and the one table of its message texts.
//
// A failed read yields one ReadError: a message and, for JSON text, the line and column where
// reading stopped (line 0 when the input was a JSON value or content not taken from text).
// Messages are built here and nowhere else, so each text exists once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessalune::json {

struct ReadError {
  std::string message;
  std::uint32_t line = 0;    // 0: no position (value and content forms)
  std::uint32_t column = 0;  // 1-based byte column; meaningful only when line != 0

  // The message alone, or the message followed by " at line L column C".
  [[nodiscard]] std::string display() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Syntax errors of JSON text; their texts are those the user sees.
enum class Syntax : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_comma_or_bracket,
  expected_comma_or_brace,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  recursion_limit,
  unexpected_end_of_hex_escape,
};

[[nodiscard]] std::string_view syntax_text(Syntax s);

// The record errors. `found` and `expected` are the texts of found.hpp / the descriptions.
namespace msg {
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] std::string invalid_length(std::size_t n, std::string_view expected);
// "unknown variant `x`, expected L" with L built from the accepted names in their order.
[[nodiscard]] std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// The accepted-names list alone: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string name_list(std::span<const std::string_view> names);

// Descriptions of what was expected.
[[nodiscard]] std::string struct_of(std::string_view record);                      // "struct X"
[[nodiscard]] std::string struct_with(std::string_view record, std::size_t n);     // "struct X with N elements"
[[nodiscard]] std::string struct_variant(std::string_view e, std::string_view v);  // "struct variant E::V"
[[nodiscard]] std::string unit_variant(std::string_view e, std::string_view v);    // "unit variant E::V"
[[nodiscard]] std::string tagged_enum(std::string_view e);                         // "adjacently tagged enum E"
[[nodiscard]] std::string elements_in_sequence(std::size_t n);                     // "N elements in sequence"
[[nodiscard]] std::string variant_index(std::size_t n);                            // "variant index 0 <= i < N"
inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view single_key_map = "map with a single key";
inline constexpr std::string_view string_or_map = "string or map";
inline constexpr std::string_view unit = "unit";
}  // namespace msg

}  // namespace tessalune::json

/*
 * Turns the JSON of a reply cell into a BigQueryValue tree, and that tree into a result cell.
 * value_of_json builds the tree; bigquery_cell then looks at the value's kind before the field's
 * type: a null ends at once, lists and records go through bigquery_render_value, and a text is
 * converted by type. The tree is built and rendered by recursion, so nesting in the reply becomes
 * nesting of calls. The number parsers return nothing for text they refuse, and bigquery_cell then
 * hands back the text it was given. Type names are matched exactly, in upper case.
 */
#include "bigquery/values.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/base64.hpp"

namespace tessalune::bigquery {

namespace {

// Decides quoting inside lists and records. NUMERIC is not in the set, so its 1.25 renders with
// quotes, while a FLOAT64 NaN renders bare.
bool is_bare_type(std::string_view type) {
  return type == "INTEGER" || type == "INT64" || type == "FLOAT" || type == "FLOAT64" || type == "BOOLEAN" || type == "BOOL";
}

// Folds only `a`, so `b` must already be in lower case, as the literals passed by float_of are.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> integer_of(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // from_chars takes a minus but no plus, so the sign is removed here and only a minus is put
  // back: "+7" is parsed as "7". A second sign then fails the digit check.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  // Parsed with its sign, so that the smallest value fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // A value outside 64 bits is reported through `ec`: 9223372036854775808 is one past the largest
  // and gives nothing.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// A decimal floating-point text: sign, digits with an optional fraction (at least one digit),
// an optional exponent; or inf, infinity, nan in any letter case.
std::optional<double> float_of(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(body, "nan"))
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  // This scan settles the grammar before strtod sees the text, since strtod by itself would also
  // take leading spaces, hex such as 0x10, or just the valid start of a longer text.
  std::size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  // Digits on either side of the point count, so "5." and ".5" pass while "." and "e3" do not.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // The checked text in the C locale's form: strtod rounds, and overflows to infinity.
  const std::string checked(text);
  return std::strtod(checked.c_str(), nullptr);
}

}  // namespace

BigQueryValue value_of_json(const json::Value& v) {
  switch (v.type()) {
    case json::Type::null: return BigQueryValue::null();
    case json::Type::string: return BigQueryValue::of_text(v.as_string());
    case json::Type::array: {
      std::vector<BigQueryValue> items;
      items.reserve(v.as_array().size());
      for (const auto& cell : v.as_array()) {
        const json::Value* inner = cell.find("v");
        items.push_back(inner ? value_of_json(*inner) : BigQueryValue::null());
      }
      return BigQueryValue::list(std::move(items));
    }
    case json::Type::object: {
      std::vector<BigQueryValue> items;
      // An object without an "f" array becomes a record with no items, which renders as {}.
      if (const json::Value* f = v.find("f"); f && f->type() == json::Type::array) {
        items.reserve(f->as_array().size());
        for (const auto& cell : f->as_array()) {
          const json::Value* inner = cell.find("v");
          // Items are matched to sub-fields by position, so a cell without "v" must still add a
          // null; skipping it would put later values under the wrong names.
          items.push_back(inner ? value_of_json(*inner) : BigQueryValue::null());
        }
      }
      return BigQueryValue::record(std::move(items));
    }
    default: return BigQueryValue::of_text(json::to_text(v));
  }
}

std::string bigquery_data_type(std::string_view type) {
  std::string out(type);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string bigquery_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    // Only the backslash and the quote gain a backslash; a line feed passes through as it is.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string bigquery_render_value(const BigQueryValue& value, std::string_view type, const std::vector<FieldSchema>* fields) {
  switch (value.kind) {
    case BigQueryValue::Kind::Null: return "null";
    case BigQueryValue::Kind::Text:
      if (is_bare_type(type)) return value.text;
      return "\"" + bigquery_escape_text(value.text) + "\"";
    case BigQueryValue::Kind::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ", ";
        // Elements take the list's own type and sub-fields, because the field type names the
        // element: in an INT64 list each text renders as an INT64.
        out += bigquery_render_value(value.items[i], type, fields);
      }
      return out + "]";
    }
    case BigQueryValue::Kind::Record: break;
  }
  std::string out = "{";
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    if (i) out += ", ";
    // With two sub-fields and three items, the third item has no schema entry and `sub` is null.
    const FieldSchema* sub = fields && i < fields->size() ? &(*fields)[i] : nullptr;
    out += '"';
    out += bigquery_escape_text(sub ? std::string_view(sub->name) : std::string_view("Unknow"));
    out += "\": ";
    // The null passed down without a schema entry makes records nested below fall back to the same
    // placeholder name.
    if (sub)
      out += bigquery_render_value(value.items[i], sub->type, sub->has_fields ? &sub->fields : nullptr);
    else
      out += bigquery_render_value(value.items[i], "STRING", nullptr);
  }
  return out + "}";
}

Cell bigquery_cell(BigQueryValue value, const FieldSchema& field) {
  const std::string_view type = field.type;
  switch (value.kind) {
    case BigQueryValue::Kind::Null: return CellNull{};
    case BigQueryValue::Kind::List:
    case BigQueryValue::Kind::Record: return bigquery_render_value(value, type, field.has_fields ? &field.fields : nullptr);
    case BigQueryValue::Kind::Text: break;
  }
  // The conversions read `text` without moving from it: a failed one falls through to the last
  // return, which needs it whole.
  std::string& text = value.text;
  if (type == "BYTES") {
    if (auto bytes = core::base64_decode(text)) return CellBlob{std::move(*bytes)};
  } else if (type == "INTEGER" || type == "INT64") {
    if (auto n = integer_of(text)) return *n;
  } else if (type == "FLOAT" || type == "FLOAT64") {
    if (auto d = float_of(text)) return *d;
  } else if (type == "BOOLEAN" || type == "BOOL") {
    if (text == "true") return true;
    if (text == "false") return false;
  } else if (type == "JSON") {
    if (auto parsed = json::parse_value(text)) {
      std::string pretty;
      json::write_value_pretty(pretty, *parsed);
      return pretty;
    }
  }
  // `text` is a reference, so without the explicit move the string would be copied into the cell.
  return std::move(text);
}

}  // namespace tessalune::bigquery

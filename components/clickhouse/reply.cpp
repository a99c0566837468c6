#include "clickhouse/reply.hpp"

#include <algorithm>
#include <cmath>

#include "core/lower_case.hpp"
#include "core/number.hpp"
#include "json/declare.hpp"
#include "json/value.hpp"

namespace tessalune::clickhouse {

using json::field;
using json::Presence;

namespace {

// How the server writes NULL in a JSONCompactStrings cell: U+1D3A U+1D41 U+1D38 U+1D38.
constexpr std::string_view null_marker = "\xE1\xB4\xBA\xE1\xB5\x81\xE1\xB4\xB8\xE1\xB4\xB8";

template <class T>
Cell integer_cell(std::string& text) {
  const std::string_view digits(text.data(), text.size());
  if (auto value = core::parse_int<T>(digits)) return Cell(*value);
  return Cell(std::move(text));
}

}  // namespace

const json::Kind& json_kind(const Meta*) {
  using R = Meta;
  static const json::RecordKind k("Meta", {field<&R::name>("name", Presence::required, "column name"),
                                           field<&R::type>("type", Presence::required, "column type as the server spells it")});
  return k.kind();
}

const json::Kind& json_kind(const QueryResponse*) {
  using R = QueryResponse;
  static const json::RecordKind k("QueryResponse",
                                  {field<&R::meta>("meta", Presence::required, "result columns"),
                                   field<&R::data>("data", Presence::required, "rows of texts"),
                                   field<&R::exception>("exception", Presence::optional, "the server's failure")});
  return k.kind();
}

const json::Kind& json_kind(const ExceptionResponse*) {
  using R = ExceptionResponse;
  static const json::RecordKind k("ExceptionResponse",
                                  {field<&R::exception>("exception", Presence::required, "the server's failure")});
  return k.kind();
}

Result<QueryResponse, json::ReadError> read_query_response(std::string_view body) { return json::from_text<QueryResponse>(body); }

std::optional<std::string> read_exception(std::string_view body) {
  auto document = json::from_text<ExceptionResponse>(body);
  if (!document) return std::nullopt;
  return std::move(document->exception);
}

ColumnConversion column_conversion(std::string_view type) {
  ColumnConversion out;
  constexpr std::string_view nullable = "nullable(";
  std::string_view inner = type;
  if (type.starts_with(nullable) && type.ends_with(')')) inner = type.substr(nullable.size(), type.size() - nullable.size() - 1);
  out.nullable = type.starts_with(nullable);
  static constexpr std::pair<std::string_view, CellKind> kinds[] = {
      {"bool", CellKind::Bool},  {"int8", CellKind::I8},     {"uint8", CellKind::U8},   {"int16", CellKind::I16},
      {"uint16", CellKind::U16}, {"int32", CellKind::I32},   {"uint32", CellKind::U32}, {"int64", CellKind::I64},
      {"uint64", CellKind::U64}, {"float32", CellKind::F32}, {"float64", CellKind::F64}};
  // Only the bare name or exactly nullable(name) converts; nullable(nullable(int8)) and the like
  // stay texts.
  for (const auto& [name, kind] : kinds)
    if (inner == name) out.kind = kind;
  return out;
}

Cell convert_cell(ColumnConversion conversion, std::string text) {
  if (conversion.nullable && text == null_marker) return Null{};
  switch (conversion.kind) {
    case CellKind::Text: break;
    case CellKind::Bool:
      if (text == "true") return true;
      if (text == "false") return false;
      break;
    case CellKind::I8: return integer_cell<std::int8_t>(text);
    case CellKind::U8: return integer_cell<std::uint8_t>(text);
    case CellKind::I16: return integer_cell<std::int16_t>(text);
    case CellKind::U16: return integer_cell<std::uint16_t>(text);
    case CellKind::I32: return integer_cell<std::int32_t>(text);
    case CellKind::U32: return integer_cell<std::uint32_t>(text);
    case CellKind::I64: return integer_cell<std::int64_t>(text);
    case CellKind::U64: return integer_cell<std::uint64_t>(text);
    case CellKind::F32:
      if (auto value = core::parse_float32(text)) return *value;
      break;
    case CellKind::F64:
      if (auto value = core::parse_float(text)) return *value;
      break;
  }
  return Cell(std::move(text));
}

std::uint32_t summary_elapsed_ms(const http::Headers& headers) {
  const auto header = http::find_header(headers, "x-clickhouse-summary");
  if (!header) return 0;
  auto document = json::parse_value(*header);
  if (!document) return 0;
  const json::Value* elapsed = document->find("elapsed_ns");
  if (!elapsed || elapsed->type() != json::Type::string) return 0;
  auto nanos = core::parse_float(elapsed->as_string());
  if (!nanos || std::isnan(*nanos)) return 0;
  const double ms = std::round(*nanos / 1'000'000.0);  // halves away from zero
  if (ms <= 0) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace tessalune::clickhouse

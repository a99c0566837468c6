/*
 * Reads a reply body into a QueryResponse and turns its text cells into typed ones. The json_kind
 * functions describe the accepted JSON, and read_query_response reads by them. A caller then
 * passes the schema through schema_to_columns and hands the resulting columns to convert_rows, in
 * that order, because the type names are matched in lower case. Failures come back as results: a
 * read error for the body, a parser's text for a cell.
 */
#include "databend/reply.hpp"

#include <algorithm>
#include <cmath>

#include "core/hex.hpp"
#include "core/lower_case.hpp"
#include "core/number.hpp"
#include "json/declare.hpp"

namespace tessalune::databend {

using json::field;
using json::Presence;

namespace {

enum class CellKind : std::uint8_t { Text, I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, Bool, Blob };

// Expects a lower-case name, as schema_to_columns makes it; "Int32" would fall through to Text.
CellKind kind_of_type(std::string_view type) {
  static constexpr std::pair<std::string_view, CellKind> names[] = {
      {"int8", CellKind::I8},     {"int16", CellKind::I16},   {"int32", CellKind::I32},    {"int64", CellKind::I64},
      {"uint8", CellKind::U8},    {"uint16", CellKind::U16},  {"uint32", CellKind::U32},   {"uint64", CellKind::U64},
      {"float32", CellKind::F32}, {"float64", CellKind::F64}, {"boolean", CellKind::Bool}, {"binary", CellKind::Blob}};
  constexpr std::string_view nullable = "nullable(";
  // Strips one wrapper: "nullable(int32)" has 15 characters, and without the 9 in front and the 1
  // behind "int32" is left. Null cells need no mark here, since convert_rows handles them before
  // it looks at the kind.
  if (type.starts_with(nullable) && type.ends_with(')')) type = type.substr(nullable.size(), type.size() - nullable.size() - 1);
  for (const auto& [name, kind] : names)
    if (type == name) return kind;
  // A type not in the table is no error; its cells keep the server's text.
  return CellKind::Text;
}

// T sets the accepted range, so "300" fails for int8 and passes for int16.
template <class T>
Result<Cell, DatabendClientError> integer(const std::string& text) {
  auto value = core::parse_int<T>(std::string_view(text.data(), text.size()));
  if (!value) return Unexpected(DatabendClientError{ErrorKind::ParseInt, std::string(value.error().display())});
  return Cell(*value);
}

// True for "1" and for "true" in any mix of cases. Any other text, the empty one included, is
// false and not an error.
bool boolean_text(std::string_view text) {
  if (text == "1") return true;
  if (text.size() != 4) return false;
  constexpr std::string_view word = "true";
  // Setting bit 0x20 lower-cases an ASCII letter: 'T' is 0x54 and becomes 0x74, 't'.
  for (std::size_t i = 0; i < 4; ++i)
    if ((text[i] | 0x20) != word[i]) return false;
  return true;
}

// Takes the text by value so that a Text cell can be moved into the result without a copy; the
// other kinds only parse it.
Result<Cell, DatabendClientError> convert(CellKind kind, std::string text) {
  switch (kind) {
    case CellKind::Text: break;
    case CellKind::I8: return integer<std::int8_t>(text);
    case CellKind::I16: return integer<std::int16_t>(text);
    case CellKind::I32: return integer<std::int32_t>(text);
    case CellKind::I64: return integer<std::int64_t>(text);
    case CellKind::U8: return integer<std::uint8_t>(text);
    case CellKind::U16: return integer<std::uint16_t>(text);
    case CellKind::U32: return integer<std::uint32_t>(text);
    case CellKind::U64: return integer<std::uint64_t>(text);
    case CellKind::F32: {
      auto value = core::parse_float32(text);
      if (!value) return Unexpected(DatabendClientError{ErrorKind::ParseFloat, std::string(value.error().display())});
      return Cell(*value);
    }
    case CellKind::F64: {
      auto value = core::parse_float(text);
      if (!value) return Unexpected(DatabendClientError{ErrorKind::ParseFloat, std::string(value.error().display())});
      return Cell(*value);
    }
    case CellKind::Bool: return Cell(boolean_text(text));
    case CellKind::Blob: {
      auto bytes = core::hex_decode(text);
      if (!bytes) return Unexpected(DatabendClientError{ErrorKind::ParseBytes, bytes.error().display()});
      return Cell(Blob{std::move(*bytes)});
    }
  }
  // Only Text leaves the switch by break and arrives here.
  return Cell(std::move(text));
}

}  // namespace

// The pointer parameter is not read; its type alone selects the overload. The description is built
// on the first call and is static because a reference to it is returned. The overloads below work
// the same way.
const json::Kind& json_kind(const QueryState*) {
  static const json::EnumKind k(
      json::named_enum<QueryState>("DatabendQueryState", {"Starting", "Running", "Succeeded", "Failed"}));
  return k.kind();
}

const json::Kind& json_kind(const DatabendError*) {
  using R = DatabendError;
  static const json::RecordKind k("DatabendError", {field<&R::code>("code", Presence::required, "the server's error code"),
                                                    field<&R::message>("message", Presence::required, "what went wrong"),
                                                    field<&R::detail>("detail", Presence::optional, "more on what went wrong")});
  return k.kind();
}

const json::Kind& json_kind(const ResponseSchema*) {
  using R = ResponseSchema;
  static const json::RecordKind k("ResponseSchema", {field<&R::name>("name", Presence::required, "column name"),
                                                     field<&R::type>("type", Presence::required, "column type")});
  return k.kind();
}

const json::Kind& json_kind(const ResponseStats*) {
  using R = ResponseStats;
  static const json::RecordKind k(
      "ResponseStats", {field<&R::running_time_ms>("running_time_ms", Presence::required, "server time in milliseconds")});
  return k.kind();
}

const json::Kind& json_kind(const QueryAffect*) {
  using R = QueryAffect;
  // The count is optional inside an optional member, so a caller has to test both before reading
  // it.
  static const json::RecordKind k("QueryAffect", {field<&R::count>("count", Presence::optional, "rows affected")});
  return k.kind();
}

const json::Kind& json_kind(const QueryResponse*) {
  using R = QueryResponse;
  // Only state, data and stats are required. The optional members let the same record serve a
  // running page, the last page and a failure.
  static const json::RecordKind k("QueryResponse",
                                  {field<&R::state>("state", Presence::required, "progress of the statement"),
                                   field<&R::error>("error", Presence::optional, "the statement's failure"),
                                   field<&R::schema>("schema", Presence::optional, "result columns"),
                                   field<&R::data>("data", Presence::required, "rows of this page"),
                                   field<&R::stats>("stats", Presence::required, "statistics so far"),
                                   field<&R::next_uri>("next_uri", Presence::optional, "path of the next page"),
                                   field<&R::final_uri>("final_uri", Presence::optional, "path that completes the statement"),
                                   field<&R::session>("session", Presence::optional, "the server session after this request"),
                                   field<&R::affect>("affect", Presence::optional, "what the statement changed"),
                                   field<&R::kill_uri>("kill_uri", Presence::optional, "path that stops the statement")});
  return k.kind();
}

Result<QueryResponse, json::ReadError> read_query_response(std::string_view body) { return json::from_text<QueryResponse>(body); }

std::vector<Column> schema_to_columns(std::vector<ResponseSchema> schema) {
  std::vector<Column> out;
  out.reserve(schema.size());
  for (auto& entry : schema) out.push_back({std::move(entry.name), core::lower_case(entry.type)});
  return out;
}

// Appends the converted rows to out. On a failure the rows before the bad one stay in out and the
// bad row is not added, so a caller that wants all or nothing must drop out itself.
Result<void, DatabendClientError> convert_rows(std::vector<std::vector<Cell>>& out, std::vector<DataRow> data,
                                               const std::vector<Column>& columns) {
  // The kinds are looked up once per call, not once per cell.
  std::vector<CellKind> kinds;
  kinds.reserve(columns.size());
  for (const auto& column : columns) kinds.push_back(kind_of_type(column.datatype));
  out.reserve(out.size() + data.size());
  for (auto& cells : data) {
    std::vector<Cell> row;
    row.reserve(cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (!cells[k]) {
        row.emplace_back(Null{});
        continue;
      }
      // A row may be longer than the column list, or the list may be empty; the cells beyond it
      // are kept as text.
      auto cell = convert(k < kinds.size() ? kinds[k] : CellKind::Text, std::move(*cells[k]));
      if (!cell) return Unexpected(std::move(cell.error()));
      row.push_back(std::move(*cell));
    }
    // Frees the source row's storage as soon as it is converted, so a large page is not held in
    // both forms until the end.
    DataRow().swap(cells);
    out.push_back(std::move(row));
  }
  return {};
}

// Drops the fraction and keeps the value within 32 bits: 12.9 gives 12, -5 gives 0 and 1e12 gives
// 4294967295.
std::uint32_t saturated_running_time(double ms) {
  // NaN is tested by name because it compares false with everything and would slip past both
  // bounds. Converting it, or a value out of range, to an integer is undefined in C++.
  if (std::isnan(ms) || ms <= 0) return 0;
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace tessalune::databend

/*
 * Turns a server's JSON reply and its summary header into rows, a failure text and a run time.
 * read_query_response runs the JSON reader over the record descriptions that the json_kind
 * overloads return; the "data" member goes to read_rows, which stores each cell as text and counts
 * its memory against a budget reached through a thread-local pointer. Typing is a second step left
 * to the caller: column_conversion picks a conversion from the lower-cased column type, and
 * convert_cell applies it to one text.
 */
#include "clickhouse/reply.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/lower_case.hpp"
#include "core/number.hpp"
#include "json/declare.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "results/limit.hpp"

namespace tessalune::clickhouse {

using json::field;
using json::Presence;

namespace {

// How the server writes NULL in a JSONCompactStrings cell: U+1D3A U+1D41 U+1D38 U+1D38.
constexpr std::string_view null_marker = "\xE1\xB4\xBA\xE1\xB5\x81\xE1\xB4\xB8\xE1\xB4\xB8";

// Bytes counted together before the budget is asked: one ask per cell would cost more than the
// reading.
constexpr std::uint64_t budget_step = std::uint64_t{1} << 20;

// What the rows being read on this thread count against; set by read_query_response for the
// one synchronous read (a record kind has no place for it).
struct RowsBudget {
  results::AnswerBudget* budget = nullptr;
  // Bytes counted but not yet asked for; below budget_step whenever count returns.
  std::uint64_t pending = 0;
  bool refused = false;
  // Counts `bytes` more; false once the budget refused.
  bool count(std::uint64_t bytes, bool now = false) {
    if (budget == nullptr) return true;
    pending += bytes;
    if (pending < budget_step && !now) return true;
    // Clears the sum as it is taken, so no byte is asked for twice. Three calls of 400,000 bytes
    // leave 400,000, then 800,000 pending, and the third passes 1,048,576 and asks for 1,200,000
    // at once.
    const std::uint64_t asked = std::exchange(pending, 0);
    // A refusal sticks: a later take that succeeds does not clear it.
    if (!budget->take(asked)) refused = true;
    return !refused;
  }
};
// Points at a local of read_query_response during a read and is null otherwise, which read_rows
// takes as nothing to count.
thread_local RowsBudget* rows_budget = nullptr;

// What a text cell costs beyond its Cell: its buffer when it does not fit in the string itself.
std::uint64_t text_bytes(const std::string& text) { return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0; }

// "data": a list of rows, each a list of JSON strings, read into text cells and counted.
bool read_rows(json::Source& src, const json::Kind& self, void* out, const json::Token& head) {
  // `out` is the address returned by the accessor of the "data" field below, so this cast must
  // match the type of QueryResponse::data.
  auto& rows = *static_cast<std::vector<std::vector<Cell>>*>(out);
  RowsBudget* budget = rows_budget;
  // Called only after count returned false, which cannot happen without a budget, so both pointers
  // are set here.
  auto refuse = [&] { return src.fail(budget->budget->failure()); };
  if (head.type != json::Type::array) return src.fail_type(head, self.expecting);
  json::ArrayIter outer;
  if (!src.begin_array(outer)) return false;
  for (;;) {
    bool has = false;
    if (!src.next_element(outer, has)) return false;
    if (!has) break;
    json::Token row_head;
    if (!src.next(row_head)) return false;
    if (row_head.type != json::Type::array) return src.fail_type(row_head, "a sequence");
    // Only growth of the list is counted: going from room for 4 rows to room for 8 adds four row
    // headers, and a row that fits the existing room adds nothing.
    const std::size_t rows_capacity = rows.capacity();
    auto& row = rows.emplace_back();
    if (budget && !budget->count((rows.capacity() - rows_capacity) * sizeof(std::vector<Cell>))) return refuse();
    json::ArrayIter inner;
    if (!src.begin_array(inner)) return false;
    for (;;) {
      if (!src.next_element(inner, has)) return false;
      if (!has) break;
      json::Token cell;
      if (!src.next(cell)) return false;
      // A JSON null fails here too; NULL is expected as the marker text, which is an ordinary
      // string at this stage.
      if (cell.type != json::Type::string) return src.fail_type(cell, "a string");
      const std::size_t capacity = row.capacity();
      auto& text = std::get<std::string>(row.emplace_back(std::in_place_type<std::string>, cell.s));
      if (budget && !budget->count((row.capacity() - capacity) * sizeof(Cell) + text_bytes(text))) return refuse();
    }
  }
  // Asks for the remainder below budget_step; without this a small reply would never reach the
  // budget.
  if (budget && !budget->count(0, true)) return refuse();
  return true;
}

const json::Kind& rows_kind() {
  static const json::Kind k{&read_rows, nullptr, "a sequence", nullptr};
  return k;
}

template <class T>
Cell integer_cell(std::string& text) {
  // The view points into `text`, so the text may be moved only after parsing has failed. For an
  // 8-bit unsigned column "255" becomes a number, while "256" is out of range and moves on
  // unchanged.
  const std::string_view digits(text.data(), text.size());
  if (auto value = core::parse_int<T>(digits)) return Cell(*value);
  return Cell(std::move(text));
}

}  // namespace

const json::Kind& json_kind(const Meta*) {
  using R = Meta;
  // A column may also arrive as a list such as ["b","String"], whose elements fill these fields in
  // the order given here, so swapping them would swap name and type.
  static const json::RecordKind k("Meta", {field<&R::name>("name", Presence::required, "column name"),
                                           field<&R::type>("type", Presence::required, "column type as the server spells it")});
  return k.kind();
}

const json::Kind& json_kind(const QueryResponse*) {
  using R = QueryResponse;
  // The rows need their own descriptor: it names rows_kind as the reader and hands it the address
  // of `data`.
  static const json::RecordKind k("QueryResponse",
                                  {field<&R::meta>("meta", Presence::required, "result columns"),
                                   json::FieldDesc{"data", Presence::required, "rows of texts", &rows_kind(),
                                                   [](void* r) -> void* { return &static_cast<R*>(r)->data; }},
                                   field<&R::exception>("exception", Presence::optional, "the server's failure")});
  return k.kind();
}

const json::Kind& json_kind(const ExceptionResponse*) {
  using R = ExceptionResponse;
  // Being required, a missing "exception" makes the read fail, which read_exception reports as no
  // text.
  static const json::RecordKind k("ExceptionResponse",
                                  {field<&R::exception>("exception", Presence::required, "the server's failure")});
  return k.kind();
}

Result<QueryResponse, json::ReadError> read_query_response(std::string_view body, results::AnswerBudget* budget,
                                                           bool* too_large) {
  RowsBudget counted{budget};
  rows_budget = &counted;
  QueryResponse out;
  auto read = json::read_text(body, json_kind(static_cast<const QueryResponse*>(nullptr)), &out);
  // `counted` dies with this call, so the pointer must not outlive it.
  rows_budget = nullptr;
  // Written on success as well as failure. It lets the caller tell a refused budget from a
  // malformed body, as both return an error.
  if (too_large != nullptr) *too_large = counted.refused;
  if (!read) return Unexpected(std::move(read.error()));
  return out;
}

std::optional<std::string> read_exception(std::string_view body) {
  auto document = json::from_text<ExceptionResponse>(body);
  if (!document) return std::nullopt;
  return std::move(document->exception);
}

ColumnConversion column_conversion(std::string_view type) {
  ColumnConversion out;
  constexpr std::string_view nullable = "nullable(";
  std::string_view inner = type;
  // Cuts the 9-character prefix and the closing parenthesis: "nullable(int32)" has 15 characters,
  // so 5 remain, "int32".
  if (type.starts_with(nullable) && type.ends_with(')')) inner = type.substr(nullable.size(), type.size() - nullable.size() - 1);
  // Set even when the inner type has no conversion, so "nullable(string)" stays a text column
  // whose marker still becomes Null.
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
  // Comes before the switch so that the marker is recognised for each kind, including Text. In a
  // column that is not nullable it is kept as plain text.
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
  // Reached by text columns and by bool or float texts that were not accepted; the integer kinds
  // fall back inside integer_cell.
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
  // NaN would pass both range checks below, as its comparisons are false, and converting it to an
  // integer is undefined.
  if (!nanos || std::isnan(*nanos)) return 0;
  // 1500000 ns is 1.5 and gives 2 ms; 1499999 ns gives 1 ms.
  const double ms = std::round(*nanos / 1'000'000.0);  // halves away from zero
  if (ms <= 0) return 0;
  // Must precede the cast, which is undefined for a value out of range. A text of "1e20" is 1e14
  // ms and ends here, as does infinity.
  if (ms >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(ms);
}

}  // namespace tessalune::clickhouse

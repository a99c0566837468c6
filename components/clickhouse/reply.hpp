#pragma once
// What a ClickHouse server answers, and how its text cells become typed cells.
//
// A statement with a result set answers a JSONCompactStrings document (members in any order,
// unknown ones skipped, a repeated member refused):
//
// | key       | holds                                        | presence            |
// |-----------|----------------------------------------------|---------------------|
// | meta      | list of Meta {name, type}, one per column    | required            |
// | data      | list of rows, each a list of JSON strings    | required            |
// | exception | the server's failure text                    | optional, null: none |
//
// A reply outside 2xx may carry {"exception": text}; anything else in its body is shown as
// it is. The server's run time comes from the "x-clickhouse-summary" header, read before the
// body.
//
// Cell conversion, by the column type lower-cased once per column:
//
// | type                     | cell | accepted text                                      |
// |--------------------------|------|----------------------------------------------------|
// | any "nullable(...)"      | Null | exactly the marker U+1D3A U+1D41 U+1D38 U+1D38     |
// | bool                     | bool | "true" or "false"                                  |
// | (u)int8 ... (u)int64     | int  | decimal, optional "+" ("-" for signed), in range   |
// | float32, float64         | float| decimal float, or inf / infinity / nan in any case |
// | each of these as nullable(...) the same                                              |
// | anything else            | text | the text as it is                                  |
//
// A text the conversion does not accept stays a text cell: a conversion never fails a query.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "http/headers.hpp"
#include "json/error.hpp"

namespace tessalune::json {
struct Kind;
}
namespace tessalune::results {
class AnswerBudget;
}

namespace tessalune::clickhouse {

struct Meta {
  std::string name;
  std::string type;  // as the server spells it, e.g. Nullable(Int32)
};

// One result cell, as this client makes it.
struct Null {
  friend bool operator==(Null, Null) = default;
};
using Cell = std::variant<Null, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                          std::int64_t, std::uint64_t, float, double, std::string>;

struct QueryResponse {
  std::vector<Meta> meta;
  // Each row's cells as text cells, as sent: the caller converts them in place, so the rows
  // read are the result's rows and nothing is built twice.
  std::vector<std::vector<Cell>> data;
  std::optional<std::string> exception;
};

struct ExceptionResponse {
  std::string exception;
};

const json::Kind& json_kind(const Meta*);
const json::Kind& json_kind(const QueryResponse*);
const json::Kind& json_kind(const ExceptionResponse*);

// Reads a 2xx JSON body. With a budget, the rows count against it as they are read (cells,
// texts and the lists that hold them); once it refuses, reading stops, `*too_large` is set
// and the error is that of the refusal.
[[nodiscard]] Result<QueryResponse, json::ReadError> read_query_response(std::string_view body,
                                                                         results::AnswerBudget* budget = nullptr,
                                                                         bool* too_large = nullptr);
// The "exception" text of a failure body, when the body is such a document.
[[nodiscard]] std::optional<std::string> read_exception(std::string_view body);

// The conversion a column's lower-cased type selects.
enum class CellKind : std::uint8_t { Text, Bool, I8, U8, I16, U16, I32, U32, I64, U64, F32, F64 };
struct ColumnConversion {
  CellKind kind = CellKind::Text;
  bool nullable = false;  // the type begins with "nullable("
};
[[nodiscard]] ColumnConversion column_conversion(std::string_view lowered_type);

// The cell for `text` in a column converted by `conversion`; the text moves into a text cell.
[[nodiscard]] Cell convert_cell(ColumnConversion conversion, std::string text);

// The server's run time from "x-clickhouse-summary": its "elapsed_ns" string in nanoseconds,
// rounded half away from zero to milliseconds and clamped to 32 bits; 0 for anything else.
[[nodiscard]] std::uint32_t summary_elapsed_ms(const http::Headers& headers);

}  // namespace tessalune::clickhouse

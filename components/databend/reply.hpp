#pragma once
// What a Databend server answers to a statement and to each page request, and how its text
// cells become typed cells.
//
// QueryResponse (members in any order, unknown ones skipped, a repeated one refused):
//
// | key       | holds                                                 | presence             |
// |-----------|-------------------------------------------------------|----------------------|
// | state     | "Starting", "Running", "Succeeded" or "Failed"        | required             |
// | error     | DatabendError {code: i32, message, detail: text?}     | optional, null: none |
// | schema    | list of ResponseSchema {name, type}                   | optional, null: none |
// | data      | list of rows, each a list of strings or nulls         | required             |
// | stats     | ResponseStats {running_time_ms: any number}           | required             |
// | next_uri  | path of the next page                                 | optional             |
// | final_uri | path that completes the statement                     | optional             |
// | session   | the server session, any JSON value                    | optional, null: none |
// | affect    | QueryAffect {count: u64?}                             | optional             |
//
// Cell conversion, by the column type lower-cased (exact names only):
//
// | type                              | cell  | parser                                    |
// |-----------------------------------|-------|-------------------------------------------|
// | (nullable(...)) int8 ... uint64   | int   | decimal, "+" ("-" for signed); fails      |
// | (nullable(...)) float32, float64  | float | decimal float, inf / nan; fails           |
// | (nullable(...)) boolean           | bool  | "1" or "true" in any case; never fails    |
// | (nullable(...)) binary            | bytes | hexadecimal pairs, no prefix; fails       |
// | anything else, or a surplus cell  | text  | none                                      |
//
// A null cell is Null in every column. The first failing cell fails the statement.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "databend/error.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::databend {

enum class QueryState : std::uint8_t { Starting, Running, Succeeded, Failed };

struct DatabendError {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> detail;
};

struct ResponseSchema {
  std::string name;
  std::string type;
};

struct ResponseStats {
  double running_time_ms = 0;
};

struct QueryAffect {
  std::optional<std::uint64_t> count;
};

using DataRow = std::vector<std::optional<std::string>>;

struct QueryResponse {
  QueryState state = QueryState::Starting;
  std::optional<DatabendError> error;
  std::optional<std::vector<ResponseSchema>> schema;
  std::vector<DataRow> data;
  ResponseStats stats;
  std::optional<std::string> next_uri;
  std::optional<std::string> final_uri;
  std::optional<json::Value> session;
  std::optional<QueryAffect> affect;
  std::optional<std::string> kill_uri;
};

const json::Kind& json_kind(const QueryState*);
const json::Kind& json_kind(const DatabendError*);
const json::Kind& json_kind(const ResponseSchema*);
const json::Kind& json_kind(const ResponseStats*);
const json::Kind& json_kind(const QueryAffect*);
const json::Kind& json_kind(const QueryResponse*);

// Reads one 2xx reply body.
[[nodiscard]] Result<QueryResponse, json::ReadError> read_query_response(std::string_view body);

struct Null {
  friend bool operator==(Null, Null) = default;
};
struct Blob {
  core::Bytes bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};
using Cell = std::variant<Null, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                          std::int64_t, std::uint64_t, float, double, std::string, Blob>;

struct Column {
  std::string name;
  std::string datatype;  // the server's type, lower-cased
  friend bool operator==(const Column&, const Column&) = default;
};

// One column per schema entry, its type lower-cased with the full Unicode mapping.
[[nodiscard]] std::vector<Column> schema_to_columns(std::vector<ResponseSchema> schema);

// Appends one converted row per data row; the first cell that does not parse fails the call
// with ParseInt, ParseFloat or ParseBytes (rows appended before it stay).
[[nodiscard]] Result<void, DatabendClientError> convert_rows(std::vector<std::vector<Cell>>& out, std::vector<DataRow> data,
                                                             const std::vector<Column>& columns);

// The server's running time as whole milliseconds: truncated, clamped to 32 bits, NaN 0.
[[nodiscard]] std::uint32_t saturated_running_time(double running_time_ms);

}  // namespace tessalune::databend

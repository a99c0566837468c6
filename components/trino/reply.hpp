#pragma once
// The JSON document of every successful statement reply, and the conversion of its rows.
//
// QueryResponse members (any order, unknown ones skipped, null optional = absent):
//
// | key          | holds                                  | presence |
// |--------------|----------------------------------------|----------|
// | nextUri      | address of the next page               | optional |
// | columns      | list of Column {name, type}            | optional |
// | data         | list of rows, each a list of any JSON  | optional |
// | stats        | QueryStats {elapsedTimeMillis: u64?}   | required |
// | error        | QueryError                             | optional |
// | updateCount  | u64                                    | optional |
//
// QueryError {errorCode: i32, errorName, errorType, message: texts, failureInfo: FailureInfo?};
// FailureInfo {type: text, message: text?}. Both families read the same records.
//
// Row cells by JSON kind: null Null; boolean Bool; integer 0..2^63-1 I64, 2^63..2^64-1 U64,
// negative I64; any other number F64; string Text, or Blob from strict base64 when the
// column at that position has the type exactly "varbinary"; array or object a Text of indented
// JSON. Rows may be longer or shorter than the column list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "trino/error.hpp"
#include "results/rows.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::trino {

struct Column {
  std::string name;
  std::string type;  // the server's type signature, as sent
};

struct FailureInfo {
  std::string type;
  std::optional<std::string> message;
};

struct QueryError {
  std::int32_t error_code = 0;
  std::string error_name;
  std::string error_type;
  std::string message;
  std::optional<FailureInfo> failure_info;  // kept, never shown
};

struct QueryStats {
  std::optional<std::string> state;  // QUEUED, RUNNING, FINISHED, ...
  std::optional<std::uint64_t> elapsed_time_millis;
  friend bool operator==(const QueryStats&, const QueryStats&) = default;
};

struct QueryResponse {
  std::optional<std::string> next_uri;
  std::optional<std::vector<Column>> columns;
  std::optional<std::vector<std::vector<json::Value>>> data;
  QueryStats stats;
  std::optional<QueryError> error;
  std::optional<std::uint64_t> update_count;
};

const json::Kind& json_kind(const Column*);
const json::Kind& json_kind(const FailureInfo*);
const json::Kind& json_kind(const QueryError*);
const json::Kind& json_kind(const QueryStats*);
const json::Kind& json_kind(const QueryResponse*);

// Reads one reply body.
[[nodiscard]] Result<QueryResponse, json::ReadError> read_query_response(std::string_view body);

// The statement's failure for an error document: "{errorName}: {message} ({errorType})".
[[nodiscard]] TrinoError query_error(QueryError error);

// Appends one converted row per data row to `out`. A varbinary cell that is not valid base64
// fails with the Base64 error; the statement then fails as a whole.
[[nodiscard]] Result<void, TrinoError> rows_to_values(results::Rows& out, const std::vector<Column>& columns,
                                                      std::vector<std::vector<json::Value>> data);

}  // namespace tessalune::trino

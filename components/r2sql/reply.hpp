#pragma once
// The replies of the R2 SQL query API.
//
// A 2xx reply is ApiResponse {result: ApiResult}; any other status carries ErrorResponse
// {errors: [ErrorInfo]}. Every member is required; unknown members are skipped; each record may
// also come as an array of its members in this order:
//
// | record        | members                                                      |
// |---------------|--------------------------------------------------------------|
// | ApiResult     | schema: [SchemaField], rows: [object keyed by column name]   |
// | SchemaField   | name: text, descriptor: Descriptor                           |
// | Descriptor    | type: DataType                                               |
// | DataType      | name: text (the column's type name, e.g. "bytes")            |
// | ErrorInfo     | code: i32, message: text                                     |
//
// A row object keeps its members ordered by name; a name met twice keeps its last value.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::r2sql {

struct DataType {
  std::string name;
};
struct Descriptor {
  DataType type;
};
struct SchemaField {
  std::string name;
  Descriptor descriptor;
};
using ObjectRow = std::map<std::string, json::Value>;
struct ApiResult {
  std::vector<SchemaField> schema;
  std::vector<ObjectRow> rows;
};
struct ApiResponse {
  ApiResult result;
};
struct ErrorInfo {
  std::int32_t code = 0;
  std::string message;
};
struct ErrorResponse {
  std::vector<ErrorInfo> errors;
};

const json::Kind& json_kind(const DataType*);
const json::Kind& json_kind(const Descriptor*);
const json::Kind& json_kind(const SchemaField*);
const json::Kind& json_kind(const ApiResult*);
const json::Kind& json_kind(const ApiResponse*);
const json::Kind& json_kind(const ErrorInfo*);
const json::Kind& json_kind(const ErrorResponse*);

[[nodiscard]] Result<ApiResponse, json::ReadError> read_api_response(std::string_view body);
[[nodiscard]] Result<ErrorResponse, json::ReadError> read_error_response(std::string_view body);

// "Code: {code}, Message: `{message}`" and a line feed per entry, in order; "" for none.
[[nodiscard]] std::string r2sql_errors_display(const std::vector<ErrorInfo>& errors);

}  // namespace tessalune::r2sql

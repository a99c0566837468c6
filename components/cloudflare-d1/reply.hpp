#pragma once
// The JSON documents of the D1 raw-query endpoint and the conversion of their cells.
//
// A 2xx reply is Data {"result": [QueryResult, ...]} (one per statement of the text); any other
// status is Failure {"errors": [Message, ...]}. Every member is required (null is refused),
// unknown members are skipped, a repeated one refused; records may come in array form.
//
// | record      | members                                                        |
// |-------------|----------------------------------------------------------------|
// | QueryResult | results: Results, meta: Meta                                   |
// | Results     | columns: list of texts, rows: list of rows of JSON values      |
// | Meta        | changes: u64, duration: f32 (milliseconds on the service)      |
// | Message     | code: i32, message: text                                       |
//
// Cells (d1_json_to_value): as the rqlite cells, with "Invalid blob value." for an array that is
// not bytes and "Unsupported 'object' value." for an object.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloudflare-d1/error.hpp"
#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "results/json_cells.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::cloudflare_d1 {

struct Results {
  std::vector<std::string> columns;
  std::vector<std::vector<json::Value>> rows;
};
struct Meta {
  std::uint64_t changes = 0;
  float duration = 0;
};
struct QueryResult {
  Results results;
  Meta meta;
};
struct Message {
  std::int32_t code = 0;
  std::string message;
};
struct Data {
  std::vector<QueryResult> result;
};
struct Failure {
  std::vector<Message> errors;
};

const json::Kind& json_kind(const Results*);
const json::Kind& json_kind(const Meta*);
const json::Kind& json_kind(const QueryResult*);
const json::Kind& json_kind(const Message*);
const json::Kind& json_kind(const Data*);
const json::Kind& json_kind(const Failure*);

[[nodiscard]] Result<std::vector<QueryResult>, json::ReadError> read_d1_query_results(std::string_view text);
[[nodiscard]] Result<std::vector<Message>, json::ReadError> read_d1_messages(std::string_view text);
[[nodiscard]] Result<Data, json::ReadError> read_d1_data(std::string_view text);
[[nodiscard]] Result<Failure, json::ReadError> read_d1_failure(std::string_view text);

using CellNull = results::JsonNull;
using CellBlob = results::JsonBlob;
using CellValue = results::JsonCell;
using CellRows = results::JsonCellRows;

[[nodiscard]] Result<CellValue, D1Error> d1_json_to_value(json::Value value);
// The rows in order; the first cell that does not convert fails them all.
[[nodiscard]] Result<CellRows, D1Error> d1_rows(std::vector<std::vector<json::Value>> rows);

}  // namespace tessalune::cloudflare_d1

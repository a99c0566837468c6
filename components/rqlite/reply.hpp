#pragma once
// The JSON documents of the rqlite HTTP API and the conversion of their cells.
//
// Every POST answers RqliteBody {"results": [RqliteResult, ...]} (one result per statement the
// server ran); GET /status answers RqliteStatus. Members in any order, unknown ones skipped, a
// repeated one refused; every member of RqliteResult is optional and null counts as absent.
// Records may also come in array form, members in the order below.
//
// | record        | member        | holds                                   |
// |---------------|---------------|-----------------------------------------|
// | RqliteResult  | error         | text: the statement's failure           |
// |               | columns       | list of texts                           |
// |               | types         | list of texts                           |
// |               | values        | list of rows, each a list of JSON values|
// |               | rows_affected | u64                                     |
// |               | time          | f32, seconds on the server              |
// | RqliteStatus  | build         | Build {version: text}                   |
// |               | store         | Store {sqlite3: Sqlite3 {version: text}}|
//
// Cells (rqlite_json_to_value): null Null; true/false Bool; an integer 0..2^63-1 I64, above it
// U64, a negative one I64; a number with a fraction or exponent F64; a string Text; an array of
// integers 0..255 (blobs come as byte arrays: the endpoints ask for "blob_array") a Blob; any
// other array "Invalid 'blob' value."; an object "Unsupported 'object' value.".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "results/json_cells.hpp"
#include "rqlite/error.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::rqlite {

struct RqliteResult {
  std::optional<std::string> error;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> types;
  std::optional<std::vector<std::vector<json::Value>>> values;
  std::optional<std::uint64_t> rows_affected;
  std::optional<float> time;
};

struct RqliteBody {
  std::vector<RqliteResult> results;
};

struct Build {
  std::string version;
};
struct Sqlite3 {
  std::string version;
};
struct Store {
  Sqlite3 sqlite3;
};
struct RqliteStatus {
  Build build;
  Store store;
};

const json::Kind& json_kind(const RqliteResult*);
const json::Kind& json_kind(const RqliteBody*);
const json::Kind& json_kind(const Build*);
const json::Kind& json_kind(const Sqlite3*);
const json::Kind& json_kind(const Store*);
const json::Kind& json_kind(const RqliteStatus*);

// The "results" list alone, and the two reply envelopes.
[[nodiscard]] Result<std::vector<RqliteResult>, json::ReadError> read_rqlite_results(std::string_view text);
[[nodiscard]] Result<RqliteBody, json::ReadError> read_rqlite_body(std::string_view text);
[[nodiscard]] Result<RqliteStatus, json::ReadError> read_rqlite_status(std::string_view text);
[[nodiscard]] Result<Sqlite3, json::ReadError> read_rqlite_sqlite3(std::string_view text);

// One converted cell.
using CellNull = results::JsonNull;
using CellBlob = results::JsonBlob;
using CellValue = results::JsonCell;
using CellRows = results::JsonCellRows;

[[nodiscard]] Result<CellValue, RqliteError> rqlite_json_to_value(json::Value value);

// The rows of "values" in order; the first cell that does not convert fails them all.
[[nodiscard]] Result<CellRows, RqliteError> rqlite_rows(std::optional<std::vector<std::vector<json::Value>>> values);

}  // namespace tessalune::rqlite

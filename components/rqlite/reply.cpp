#include "rqlite/reply.hpp"

#include <limits>

#include "json/declare.hpp"

namespace tessalune::rqlite {

using json::field;
using json::Presence;

const json::Kind& json_kind(const RqliteResult*) {
  using R = RqliteResult;
  static const json::RecordKind k("RqliteResult", {field<&R::error>("error", Presence::optional, "the statement's failure"),
                                                   field<&R::columns>("columns", Presence::optional, "column names"),
                                                   field<&R::types>("types", Presence::optional, "column type names"),
                                                   field<&R::values>("values", Presence::optional, "rows of JSON cells"),
                                                   field<&R::rows_affected>("rows_affected", Presence::optional, "rows changed"),
                                                   field<&R::time>("time", Presence::optional, "seconds on the server")});
  return k.kind();
}

const json::Kind& json_kind(const RqliteBody*) {
  using R = RqliteBody;
  static const json::RecordKind k("RqliteBody", {field<&R::results>("results", Presence::required, "one result per statement")});
  return k.kind();
}

const json::Kind& json_kind(const Build*) {
  using R = Build;
  static const json::RecordKind k("Build", {field<&R::version>("version", Presence::required, "the server's version")});
  return k.kind();
}

const json::Kind& json_kind(const Sqlite3*) {
  using R = Sqlite3;
  static const json::RecordKind k("Sqlite3", {field<&R::version>("version", Presence::required, "the server's SQLite version")});
  return k.kind();
}

const json::Kind& json_kind(const Store*) {
  using R = Store;
  static const json::RecordKind k("Store", {field<&R::sqlite3>("sqlite3", Presence::required, "the SQLite engine")});
  return k.kind();
}

const json::Kind& json_kind(const RqliteStatus*) {
  using R = RqliteStatus;
  static const json::RecordKind k("RqliteStatus", {field<&R::build>("build", Presence::required, "the server build"),
                                                   field<&R::store>("store", Presence::required, "the store")});
  return k.kind();
}

Result<std::vector<RqliteResult>, json::ReadError> read_rqlite_results(std::string_view text) {
  return json::from_text<std::vector<RqliteResult>>(text);
}
Result<RqliteBody, json::ReadError> read_rqlite_body(std::string_view text) { return json::from_text<RqliteBody>(text); }
Result<RqliteStatus, json::ReadError> read_rqlite_status(std::string_view text) { return json::from_text<RqliteStatus>(text); }
Result<Sqlite3, json::ReadError> read_rqlite_sqlite3(std::string_view text) { return json::from_text<Sqlite3>(text); }

namespace {

constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Bytes of an array whose every element is an integer 0..255 written without fraction or
// exponent; none otherwise.
std::optional<std::vector<std::uint8_t>> byte_array(const json::Value::Array& items) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(items.size());
  for (const auto& item : items) {
    if (item.type() != json::Type::u64 || item.as_u64() > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(item.as_u64()));
  }
  return bytes;
}

}  // namespace

Result<CellValue, RqliteError> rqlite_json_to_value(json::Value value) {
  switch (value.type()) {
    case json::Type::null: return CellValue(CellNull{});
    case json::Type::boolean: return CellValue(value.as_bool());
    case json::Type::u64:
      if (value.as_u64() <= i64_max) return CellValue(static_cast<std::int64_t>(value.as_u64()));
      return CellValue(value.as_u64());
    case json::Type::i64: return CellValue(value.as_i64());
    case json::Type::f64: return CellValue(value.as_f64());
    case json::Type::string: return CellValue(std::move(value.as_string()));
    case json::Type::array:
      if (auto bytes = byte_array(value.as_array())) return CellValue(CellBlob{std::move(*bytes)});
      return Unexpected(RqliteError::message("Invalid 'blob' value."));
    case json::Type::object: break;
  }
  return Unexpected(RqliteError::message("Unsupported 'object' value."));
}

Result<CellRows, RqliteError> rqlite_rows(std::optional<std::vector<std::vector<json::Value>>> values) {
  CellRows rows;
  if (!values) return rows;
  rows.reserve(values->size());
  for (auto& row : *values) {
    std::vector<CellValue> cells;
    cells.reserve(row.size());
    for (auto& cell : row) {
      auto converted = rqlite_json_to_value(std::move(cell));
      if (!converted) return Unexpected(std::move(converted.error()));
      cells.push_back(std::move(*converted));
    }
    std::vector<json::Value>().swap(row);
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace tessalune::rqlite

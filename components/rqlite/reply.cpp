/*
 * Describes the reply records to the JSON reader and converts raw JSON cells into cell values. The
 * json_kind overloads list each record's members, and the read functions pass a text to
 * json::from_text, which yields the record or a ReadError. Cells stay json::Value while a reply is
 * read; the later conversion reports a bad one as a Message error, so reading and converting fail
 * separately.
 */
#include "rqlite/reply.hpp"

#include <limits>

#include "json/declare.hpp"

namespace tessalune::rqlite {

using json::field;
using json::Presence;

// The pointer parameter is unnamed and just selects the overload. The order of the fields is part
// of the format: a record in array form is read by position, so swapping two entries would swap
// their meaning. The static is built on the first call and lives until the program ends, so the
// returned reference stays valid.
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
  // Required, so a document without the list is refused instead of passing for one with no
  // results.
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

// Shared by the single-cell and the row conversion, so both fail with the same words. A fault
// other than not_a_blob gets the object text.
RqliteError cell_fault(results::JsonCellFault fault) {
  return RqliteError::message(fault == results::JsonCellFault::not_a_blob ? "Invalid 'blob' value."
                                                                          : "Unsupported 'object' value.");
}

}  // namespace

Result<CellValue, RqliteError> rqlite_json_to_value(json::Value value) {
  auto cell = results::json_value_cell(std::move(value));
  if (!cell) return Unexpected(cell_fault(cell.error()));
  return std::move(*cell);
}

Result<CellRows, RqliteError> rqlite_rows(std::optional<std::vector<std::vector<json::Value>>> values) {
  // A result without "values" is a success with no rows, not an error.
  if (!values) return CellRows{};
  auto rows = results::json_value_rows(std::move(*values));
  if (!rows) return Unexpected(cell_fault(rows.error()));
  return std::move(*rows);
}

}  // namespace tessalune::rqlite

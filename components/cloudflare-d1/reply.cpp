/*
 * Declares how each D1 record maps to JSON and reads reply texts and cells with those
 * declarations. The json_kind overloads describe one record each, and the readers name only the
 * type they want. Cell conversion is left to the shared JSON cell code; what is added here is D1's
 * wording of its faults.
 */
#include "cloudflare-d1/reply.hpp"

#include <limits>
#include <optional>

#include "json/declare.hpp"

namespace tessalune::cloudflare_d1 {

using json::field;
using json::Presence;

// The pointer only selects the overload and is never read. The record is a function-local static,
// built once on the first call even with several threads, so the returned reference stays valid
// after the call.
const json::Kind& json_kind(const Results*) {
  using R = Results;
  static const json::RecordKind k("Results", {field<&R::columns>("columns", Presence::required, "column names"),
                                              field<&R::rows>("rows", Presence::required, "rows of JSON cells")});
  return k.kind();
}

const json::Kind& json_kind(const Meta*) {
  using R = Meta;
  static const json::RecordKind k("Meta", {field<&R::changes>("changes", Presence::required, "rows changed"),
                                           field<&R::duration>("duration", Presence::required, "milliseconds on the service")});
  return k.kind();
}

const json::Kind& json_kind(const QueryResult*) {
  using R = QueryResult;
  static const json::RecordKind k("QueryResult", {field<&R::results>("results", Presence::required, "the result set"),
                                                  field<&R::meta>("meta", Presence::required, "the statement's counters")});
  return k.kind();
}

const json::Kind& json_kind(const Message*) {
  using R = Message;
  static const json::RecordKind k("Message", {field<&R::code>("code", Presence::required, "the service's error code"),
                                              field<&R::message>("message", Presence::required, "the service's error text")});
  return k.kind();
}

const json::Kind& json_kind(const Data*) {
  using R = Data;
  static const json::RecordKind k("Data", {field<&R::result>("result", Presence::required, "one result per statement")});
  return k.kind();
}

const json::Kind& json_kind(const Failure*) {
  using R = Failure;
  static const json::RecordKind k("Failure", {field<&R::errors>("errors", Presence::required, "the error entries")});
  return k.kind();
}

// Reads a bare list without the envelope around it; d1_raw_request uses the Data and Failure
// readers instead.
Result<std::vector<QueryResult>, json::ReadError> read_d1_query_results(std::string_view text) {
  return json::from_text<std::vector<QueryResult>>(text);
}
Result<std::vector<Message>, json::ReadError> read_d1_messages(std::string_view text) {
  return json::from_text<std::vector<Message>>(text);
}
Result<Data, json::ReadError> read_d1_data(std::string_view text) { return json::from_text<Data>(text); }
Result<Failure, json::ReadError> read_d1_failure(std::string_view text) { return json::from_text<Failure>(text); }

namespace {

// Every fault other than not_a_blob gets the object text, so a new fault kind needs its own case
// here.
D1Error cell_fault(results::JsonCellFault fault) {
  return D1Error::message(fault == results::JsonCellFault::not_a_blob ? "Invalid blob value." : "Unsupported 'object' value.");
}

}  // namespace

Result<CellValue, D1Error> d1_json_to_value(json::Value value) {
  auto cell = results::json_value_cell(std::move(value));
  if (!cell) return Unexpected(cell_fault(cell.error()));
  return std::move(*cell);
}

// Takes the rows by value so that callers can move them in; d1_query and d1_select give up their
// copy this way.
Result<CellRows, D1Error> d1_rows(std::vector<std::vector<json::Value>> rows) {
  auto cells = results::json_value_rows(std::move(rows));
  if (!cells) return Unexpected(cell_fault(cells.error()));
  return std::move(*cells);
}

}  // namespace tessalune::cloudflare_d1

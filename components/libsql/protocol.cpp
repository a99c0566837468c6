/*
 * Translates between the JSON of the remote protocol and the cells and rows used elsewhere,
 * without any I/O. The json_kind overloads describe the records to the JSON reader behind
 * read_pipeline_response. From the parsed reply, statement_result takes out one statement's result
 * and remote_rows converts it, value by value, through wire_value_to_cell. pipeline_request_body
 * works in the other direction and writes what is sent.
 */
#include "libsql/protocol.hpp"

#include <charconv>

#include "core/base64.hpp"
#include "json/declare.hpp"
#include "json/writer.hpp"

namespace tessalune::libsql {

using json::field;
using json::Presence;

// The pointer parameter only selects the overload and is not read. The description is a
// function-local static, built on the first call and shared afterwards; the overloads below follow
// the same pattern.
const json::Kind& json_kind(const WireColumn*) {
  using R = WireColumn;
  static const json::RecordKind k("Col", {field<&R::name>("name", Presence::optional, "column name"),
                                          field<&R::decltype_>("decltype", Presence::optional, "declared type")});
  return k.kind();
}

const json::Kind& json_kind(const WireValue*) {
  using R = WireValue;
  // One record serves every kind of value, so both payload members are optional here.
  // wire_value_to_cell checks that the one its type needs is there.
  static const json::RecordKind k("Value", {field<&R::type>("type", Presence::required, "value kind"),
                                            field<&R::value>("value", Presence::optional, "the value"),
                                            field<&R::base64>("base64", Presence::optional, "blob bytes")});
  return k.kind();
}

const json::Kind& json_kind(const StmtResult*) {
  using R = StmtResult;
  // Columns, rows and the count are required even for a statement that returns no rows; a reply
  // without them fails to read.
  static const json::RecordKind k(
      "StmtResult",
      {field<&R::cols>("cols", Presence::required, "result columns"), field<&R::rows>("rows", Presence::required, "rows"),
       field<&R::affected_row_count>("affected_row_count", Presence::required, "rows changed"),
       field<&R::last_insert_rowid>("last_insert_rowid", Presence::optional, "last inserted row id")});
  return k.kind();
}

const json::Kind& json_kind(const StreamResponse*) {
  using R = StreamResponse;
  // The result is optional because the answer to a close request has none.
  static const json::RecordKind k("StreamResponse", {field<&R::type>("type", Presence::required, "request kind"),
                                                     field<&R::result>("result", Presence::optional, "statement result")});
  return k.kind();
}

const json::Kind& json_kind(const StreamError*) {
  using R = StreamError;
  static const json::RecordKind k("Error", {field<&R::message>("message", Presence::required, "what failed"),
                                            field<&R::code>("code", Presence::optional, "error code")});
  return k.kind();
}

const json::Kind& json_kind(const StreamResult*) {
  using R = StreamResult;
  // Nothing here ties the type to the member that goes with it; statement_result checks that.
  static const json::RecordKind k("StreamResult", {field<&R::type>("type", Presence::required, "ok or error"),
                                                   field<&R::response>("response", Presence::optional, "the answer"),
                                                   field<&R::error>("error", Presence::optional, "the failure")});
  return k.kind();
}

const json::Kind& json_kind(const PipelineResponse*) {
  using R = PipelineResponse;
  // A reply may come without a baton, and then there is no stream to continue.
  static const json::RecordKind k("PipelineResponse",
                                  {field<&R::baton>("baton", Presence::optional, "the stream to continue"),
                                   field<&R::base_url>("base_url", Presence::optional, "where to continue"),
                                   field<&R::results>("results", Presence::required, "one result per request")});
  return k.kind();
}

Result<PipelineResponse, json::ReadError> read_pipeline_response(std::string_view text) {
  return json::from_text<PipelineResponse>(text);
}

// With no baton, the statement SELECT 1 wanting rows, and close set, the body is
// {"baton":null,"requests":[{"type":"execute","stmt":{"sql":"SELECT
// 1","want_rows":true}},{"type":"close"}]}, spacing aside.
std::string pipeline_request_body(const std::optional<std::string>& baton, const std::vector<PipelineStatement>& statements,
                                  bool close) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("baton");
  if (baton)
    w.string(*baton);
  else
    w.null();
  w.key("requests");
  w.begin_array();
  for (const auto& statement : statements) {
    w.begin_object();
    w.key("type");
    w.string("execute");
    w.key("stmt");
    w.begin_object();
    w.key("sql");
    w.string(statement.sql);
    w.key("want_rows");
    w.boolean(statement.want_rows);
    w.end_object();
    w.end_object();
  }
  // The close goes last, so it ends the stream after the statements and their results keep the
  // indexes 0 to n - 1.
  if (close) {
    w.begin_object();
    w.key("type");
    w.string("close");
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

Result<CellValue, LibSqlError> wire_value_to_cell(WireValue value) {
  // Reads the type by reference when called, so the branches below may move the payload out but
  // must leave the type in place.
  const auto invalid = [&] { return Unexpected(LibSqlError{"invalid " + value.type + " value in the server's reply"}); };
  if (value.type == "null") return CellValue(CellNull{});
  if (value.type == "integer") {
    // Integers travel as decimal text, since many JSON readers lose precision above 2^53. The
    // string "7" is accepted and the bare number 7 is refused.
    if (!value.value || value.value->type() != json::Type::string) return invalid();
    const std::string& text = value.value->as_string();
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be one number in range: "12x" stops at the x, "+5" has a sign from_chars
    // does not take, and "9223372036854775808" is one above the largest value.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return invalid();
    return CellValue(n);
  }
  if (value.type == "float") {
    if (!value.value) return invalid();
    // A float may arrive as a whole number: 2 is read as an integer and becomes 2.0 here.
    switch (value.value->type()) {
      case json::Type::f64: return CellValue(value.value->as_f64());
      case json::Type::u64: return CellValue(static_cast<double>(value.value->as_u64()));
      case json::Type::i64: return CellValue(static_cast<double>(value.value->as_i64()));
      default: return invalid();
    }
  }
  if (value.type == "text") {
    if (!value.value || value.value->type() != json::Type::string) return invalid();
    return CellValue(std::move(value.value->as_string()));
  }
  if (value.type == "blob") {
    if (!value.base64) return invalid();
    // Servers may leave out the padding: "AP8" has three characters, gets one '=' and decodes to
    // the bytes 0 and 255.
    std::string text = std::move(*value.base64);
    while (text.size() % 4 != 0) text += '=';
    auto bytes = core::base64_decode(text);
    if (!bytes) return invalid();
    return CellValue(CellBlob{std::move(*bytes)});
  }
  return Unexpected(LibSqlError{"unknown value type in the server's reply"});
}

// Moves the result out of the reply, which is why the reply is not const. Ask for each index once;
// a second call would find a moved-from result.
Result<StmtResult, LibSqlError> statement_result(PipelineResponse& reply, std::size_t index) {
  if (index >= reply.results.size()) return Unexpected(LibSqlError{"the server's reply holds too few results"});
  auto& result = reply.results[index];
  if (result.type == "error") return Unexpected(LibSqlError{result.error ? result.error->message : std::string("unknown error")});
  // An "ok" alone is not enough: the answer to a close request is "ok" too but has no result.
  if (result.type != "ok" || !result.response || !result.response->result)
    return Unexpected(LibSqlError{"the server's reply holds no statement result"});
  return std::move(*result.response->result);
}

// All or nothing: one value that cannot be converted discards the rows already built and answers
// its error.
Result<LibSqlRows, LibSqlError> remote_rows(StmtResult result) {
  LibSqlRows out;
  out.columns.reserve(result.cols.size());
  for (auto& col : result.cols) out.columns.push_back({col.name ? std::move(*col.name) : std::string("UNKNOWN"), std::nullopt});
  out.rows.reserve(result.rows.size());
  for (auto& row : result.rows) {
    std::vector<CellValue> cells;
    cells.reserve(row.size());
    for (auto& value : row) {
      auto cell = wire_value_to_cell(std::move(value));
      if (!cell) return Unexpected(std::move(cell.error()));
      cells.push_back(std::move(*cell));
    }
    // Frees the wire values of this row at once, which clear() would not do, so a large result is
    // not held in full in both forms.
    std::vector<WireValue>().swap(row);
    out.rows.push_back(std::move(cells));
  }
  return out;
}

}  // namespace tessalune::libsql

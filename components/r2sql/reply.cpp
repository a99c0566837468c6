/*
 * Describes each reply record to the JSON reader as a list of named, required members, then reads
 * whole bodies through those descriptions. The descriptions nest as the structs do, from
 * ApiResponse down to DataType, and from ErrorResponse to ErrorInfo. Neither reader looks at the
 * HTTP status, so the caller picks the one that fits.
 */
#include "r2sql/reply.hpp"

#include <fmt/format.h>

#include "json/declare.hpp"

namespace tessalune::r2sql {

using json::field;
using json::Presence;

// The unnamed pointer only selects the overload and is never read.
const json::Kind& json_kind(const DataType*) {
  using R = DataType;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::RecordKind k("DataType", {field<&R::name>("name", Presence::required, "the column's type name")});
  return k.kind();
}

const json::Kind& json_kind(const Descriptor*) {
  using R = Descriptor;
  static const json::RecordKind k("Descriptor", {field<&R::type>("type", Presence::required, "the column's type")});
  return k.kind();
}

const json::Kind& json_kind(const SchemaField*) {
  using R = SchemaField;
  // Keep these in the order of the header's table, which a record sent as an array follows.
  static const json::RecordKind k("SchemaField", {field<&R::name>("name", Presence::required, "column name"),
                                                  field<&R::descriptor>("descriptor", Presence::required, "column type")});
  return k.kind();
}

const json::Kind& json_kind(const ApiResult*) {
  using R = ApiResult;
  static const json::RecordKind k("ApiResult", {field<&R::schema>("schema", Presence::required, "the result columns"),
                                                field<&R::rows>("rows", Presence::required, "rows keyed by column name")});
  return k.kind();
}

const json::Kind& json_kind(const ApiResponse*) {
  using R = ApiResponse;
  static const json::RecordKind k("ApiResponse", {field<&R::result>("result", Presence::required, "the result set")});
  return k.kind();
}

const json::Kind& json_kind(const ErrorInfo*) {
  using R = ErrorInfo;
  static const json::RecordKind k("ErrorInfo", {field<&R::code>("code", Presence::required, "the service's error code"),
                                                field<&R::message>("message", Presence::required, "the service's error text")});
  return k.kind();
}

const json::Kind& json_kind(const ErrorResponse*) {
  using R = ErrorResponse;
  static const json::RecordKind k("ErrorResponse", {field<&R::errors>("errors", Presence::required, "what went wrong")});
  return k.kind();
}

Result<ApiResponse, json::ReadError> read_api_response(std::string_view body) { return json::from_text<ApiResponse>(body); }
Result<ErrorResponse, json::ReadError> read_error_response(std::string_view body) { return json::from_text<ErrorResponse>(body); }

std::string r2sql_errors_display(const std::vector<ErrorInfo>& errors) {
  std::string out;
  // Code 7 with message "bad" gives "Code: 7, Message: `bad`" and a line feed. The message goes in
  // unescaped, and the fuzz entry counts on the closing line feed.
  for (const auto& e : errors) out += fmt::format("Code: {}, Message: `{}`\n", e.code, e.message);
  return out;
}

}  // namespace tessalune::r2sql

/*
 * Describes the reply records to the JSON reader and turns the rows it read into result cells. A
 * body goes through read_query_response first; its error then goes to query_error, and its columns
 * and data go together to rows_to_values, which consumes the data and appends to the caller's
 * rows.
 */
#include "trino/reply.hpp"

#include <limits>

#include "core/base64.hpp"
#include "results/records.hpp"
#include "json/declare.hpp"

namespace tessalune::trino {

using json::field;
using json::Presence;

const json::Kind& json_kind(const Column*) {
  using R = Column;
  // The static is built on the first call and lives until the program ends, so the returned
  // reference stays valid. The other record kinds follow the same pattern.
  static const json::RecordKind k("Column", {field<&R::name>("name", Presence::required, "column name"),
                                             field<&R::type>("type", Presence::required, "the server's type signature")});
  return k.kind();
}

const json::Kind& json_kind(const FailureInfo*) {
  using R = FailureInfo;
  static const json::RecordKind k("FailureInfo", {field<&R::type>("type", Presence::required, "failure class"),
                                                  field<&R::message>("message", Presence::optional, "failure message")});
  return k.kind();
}

const json::Kind& json_kind(const QueryError*) {
  using R = QueryError;
  // The field order matters as well as the keys: a record may also arrive as an array, whose
  // elements are matched to these fields by position.
  static const json::RecordKind k("QueryError",
                                  {field<&R::error_code>("errorCode", Presence::required, "the server's error code"),
                                   field<&R::error_name>("errorName", Presence::required, "the error's name"),
                                   field<&R::error_type>("errorType", Presence::required, "the error's class"),
                                   field<&R::message>("message", Presence::required, "what went wrong"),
                                   field<&R::failure_info>("failureInfo", Presence::optional, "failure details, never shown")});
  return k.kind();
}

const json::Kind& json_kind(const QueryStats*) {
  using R = QueryStats;
  static const json::RecordKind k(
      "QueryStats", {field<&R::state>("state", Presence::optional, "where the query is"),
                     field<&R::elapsed_time_millis>("elapsedTimeMillis", Presence::optional, "server time on the query")});
  return k.kind();
}

const json::Kind& json_kind(const QueryResponse*) {
  using R = QueryResponse;
  static const json::RecordKind k("QueryResponse",
                                  {field<&R::next_uri>("nextUri", Presence::optional, "address of the next page"),
                                   field<&R::columns>("columns", Presence::optional, "result columns"),
                                   field<&R::data>("data", Presence::optional, "a page of rows"),
                                   field<&R::stats>("stats", Presence::required, "query statistics"),
                                   field<&R::error>("error", Presence::optional, "the statement's failure"),
                                   field<&R::update_count>("updateCount", Presence::optional, "rows changed")});
  return k.kind();
}

Result<QueryResponse, json::ReadError> read_query_response(std::string_view body) { return json::from_text<QueryResponse>(body); }

// Passes name, message, type, which is the order of the sentence and not that of the record, where
// the type comes before the message.
TrinoError query_error(QueryError error) {
  return TrinoError::query_failed(std::move(error.error_name), std::move(error.message), std::move(error.error_type));
}

Result<void, TrinoError> rows_to_values(results::Rows& out, const std::vector<Column>& columns,
                                        std::vector<std::vector<json::Value>> data) {
  // The bound is held unsigned so that the comparison with a u64 cell below involves no sign
  // conversion.
  constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (auto& row : data) {
    // Binary cells are decoded before the row is opened, so a bad one leaves no half row.
    std::vector<core::Bytes> blobs;
    for (std::size_t k = 0; k < row.size() && k < columns.size(); ++k) {
      // This test must select the same cells as the varbinary branch below, since blobs are
      // matched to cells by order alone. A null in a varbinary column adds no blob.
      if (row[k].type() != json::Type::string || columns[k].type != "varbinary") continue;
      auto bytes = core::base64_decode(row[k].as_string());
      // Rows converted before this one stay in `out`, so after a failure the caller must not take
      // its content as a full result.
      if (!bytes) return Unexpected(TrinoError(TrinoErrorKind::Base64, {bytes.error().display()}));
      blobs.push_back(std::move(*bytes));
    }
    // With columns varbinary, bigint, varbinary and the row "AA==", 7, "AQ==", blobs holds the
    // bytes 0 and 1; cell 0 takes the first and cell 2 the second.
    std::size_t next_blob = 0;
    out.open_row(row.size());
    for (std::size_t k = 0; k < row.size(); ++k) {
      auto& value = row[k];
      switch (value.type()) {
        case json::Type::null: out.add_null(); break;
        case json::Type::boolean: out.add_bool(value.as_bool()); break;
        // An unsigned value that fits is stored signed, so 5 and -5 in one column have the same
        // cell type. 9223372036854775807 is the last to fit; 9223372036854775808 stays unsigned.
        case json::Type::u64:
          if (value.as_u64() <= i64_max)
            out.add_number(static_cast<std::int64_t>(value.as_u64()));
          else
            out.add_number(value.as_u64());
          break;
        case json::Type::i64: out.add_number(value.as_i64()); break;
        case json::Type::f64: out.add_number(value.as_f64()); break;
        case json::Type::string:
          // The bounds check comes first because a row may have more cells than there are columns;
          // the extra strings become text.
          if (k < columns.size() && columns[k].type == "varbinary") {
            const auto& blob = blobs[next_blob++];
            out.add_bytes(blob.data(), blob.size());
          } else {
            out.add_text(value.as_string());
          }
          break;
        case json::Type::array:
        case json::Type::object: out.add(results::json_cell(std::move(value))); break;
      }
    }
  }
  return {};
}

}  // namespace tessalune::trino

#pragma once
// The remote protocol of libSQL servers over HTTP: a pipeline of stream requests in one POST to
// "{database URL}/v2/pipeline", with the token as a bearer token.
//
//   request:  {"baton": null | text, "requests": [Request, ...]}
//   Request:  {"type": "execute", "stmt": {"sql": text, "want_rows": bool}} | {"type": "close"}
//   reply:    {"baton": null | text, "base_url": null | text, "results": [StreamResult, ...]}
//   StreamResult: {"type": "ok", "response": {"type": "execute" | "close", "result"?: StmtResult}}
//               | {"type": "error", "error": {"message": text, "code"?: text}}
//   StmtResult: {"cols": [{"name"?: text, "decltype"?: text}], "rows": [[Value, ...]],
//                "affected_row_count": u64, "last_insert_rowid"?: text}
//
// A reply's baton continues the same stream (and so its transaction) in the next POST; a
// request without a baton opens a new stream. Values are the five kinds of values.hpp.
// Members come in any order, unknown ones are skipped, null counts as absent where optional.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "libsql/values.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::libsql {

struct WireColumn {
  std::optional<std::string> name;
  std::optional<std::string> decltype_;
};
struct WireValue {
  std::string type;
  std::optional<json::Value> value;
  std::optional<std::string> base64;
};
struct StmtResult {
  std::vector<WireColumn> cols;
  std::vector<std::vector<WireValue>> rows;
  std::uint64_t affected_row_count = 0;
  std::optional<std::string> last_insert_rowid;
};
struct StreamResponse {
  std::string type;
  std::optional<StmtResult> result;
};
struct StreamError {
  std::string message;
  std::optional<std::string> code;
};
struct StreamResult {
  std::string type;
  std::optional<StreamResponse> response;
  std::optional<StreamError> error;
};
struct PipelineResponse {
  std::optional<std::string> baton;
  std::optional<std::string> base_url;
  std::vector<StreamResult> results;
};

const json::Kind& json_kind(const WireColumn*);
const json::Kind& json_kind(const WireValue*);
const json::Kind& json_kind(const StmtResult*);
const json::Kind& json_kind(const StreamResponse*);
const json::Kind& json_kind(const StreamError*);
const json::Kind& json_kind(const StreamResult*);
const json::Kind& json_kind(const PipelineResponse*);

[[nodiscard]] Result<PipelineResponse, json::ReadError> read_pipeline_response(std::string_view text);

// One statement's request, and the body of a pipeline: the statements' executes, then a close
// when `close` is set (the stream ends with the request).
struct PipelineStatement {
  std::string sql;
  bool want_rows = false;
};
[[nodiscard]] std::string pipeline_request_body(const std::optional<std::string>& baton,
                                                const std::vector<PipelineStatement>& statements, bool close);

// A wire value as a cell: an integer's decimal text must fit 64 bits, a float must be a number,
// a blob must be base64 (padding optional).
[[nodiscard]] Result<CellValue, LibSqlError> wire_value_to_cell(WireValue value);

// The result of the statement at `index` of a pipeline reply: its StmtResult, or the server's
// error for it (its message), or a reply that does not hold it.
[[nodiscard]] Result<StmtResult, LibSqlError> statement_result(PipelineResponse& reply, std::size_t index);

// A StmtResult as rows: columns named "UNKNOWN" when the server gives no name, no declared
// types, no change count.
[[nodiscard]] Result<LibSqlRows, LibSqlError> remote_rows(StmtResult result);

}  // namespace tessalune::libsql

#pragma once
// The R2 SQL client: one POST of the SQL text per query to the account's bucket endpoint on the
// R2 SQL query origin, with the API token as a bearer token. It keeps no session; a client is a
// URL, a token and a shared HTTP client, and stays usable after any failure.
//
// Cells by JSON value (the column's type name decides only for texts):
//
// | JSON value                         | cell                                              |
// |------------------------------------|---------------------------------------------------|
// | null / true, false                 | Null / Bool                                       |
// | integer 0..2^63-1, above, negative | I64, U64, I64                                     |
// | other number                       | F64                                               |
// | text, type name exactly "bytes"    | Blob of its strict base64, or the text unchanged  |
// | other text                         | Text                                              |
// | array or object                    | Text of indented JSON                             |
//
// A row object without a member for a schema column fails the query ("Missing column: {}");
// members that name no column are ignored. A column named twice fails at its second place,
// since the first takes the member out of the row.
//
// Errors: Http "HTTP: {}" (the HTTP failure rendered), Url "URL error: {}\n'{}'", Message
// "{}" (a status outside 2xx: "{status}:\n" and one line per listed error, or "{status}: {body}"
// when the body lists none; a missing column).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"
#include "r2sql/error.hpp"

namespace tessalune::r2sql {

struct CellNull {
  friend bool operator==(const CellNull&, const CellNull&) = default;
};
struct CellBlob {
  core::Bytes bytes;
  friend bool operator==(const CellBlob&, const CellBlob&) = default;
};
using Cell = std::variant<CellNull, bool, std::int64_t, std::uint64_t, double, std::string, CellBlob>;

struct Column {
  std::string name;
  std::string datatype;  // the descriptor's type name, as the service wrote it
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::uint32_t duration = 0;  // milliseconds from sending to the reply read
};

struct R2SqlClient {
  std::string url;
  std::string api_token;
  http::Client http;
};

// The R2 SQL query origin: TESSALUNE_R2SQL_ORIGIN when it names a loopback origin (a test's fake
// service), else the public one.
[[nodiscard]] std::string r2sql_default_origin();

// The endpoint `origin` + "/api/v1/accounts/{account}/r2-sql/query/{bucket}", each name
// percent-encoded as one path segment. Nothing is sent.
[[nodiscard]] Result<R2SqlClient, R2SqlError> r2sql_client_new(std::string account_id, std::string bucket_name,
                                                               std::string api_token, boost::asio::any_io_executor executor,
                                                               std::string origin = r2sql_default_origin());

[[nodiscard]] Task<Result<QueryResult, R2SqlError>> r2sql_query(R2SqlClient client, std::string sql);

}  // namespace tessalune::r2sql

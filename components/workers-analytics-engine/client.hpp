#pragma once
// The Workers Analytics Engine client: one POST of the SQL text (the body, as it is) per query
// to the account's SQL endpoint on the Cloudflare API origin, with the API token as a bearer
// token. No session; a client is a URL, a token and a shared HTTP client.
//
// Cells by JSON value, in the order of "meta" whatever the order of a row's members: null Null;
// true, false Bool; integer 0..2^63-1 I64, above U64, negative I64; any other number F64; text
// Text. An array or object fails the query ("Unsupported 'array' value." / "Unsupported
// 'object' value."), and so does a row without a member for a column ("Missing column: {}").
//
// Errors: Http "HTTP: {}" (the HTTP failure rendered), Url "URL error: {}\n'{}'", Response
// "Response: {}" (a status outside 2xx as "HTTP Status: {status}, {body}", the conversion
// failures, the read-only refusal).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"
#include "workers-analytics-engine/error.hpp"

namespace tessalune::workers_analytics_engine {

struct CellNull {
  friend bool operator==(const CellNull&, const CellNull&) = default;
};
using Cell = std::variant<CellNull, bool, std::int64_t, std::uint64_t, double, std::string>;

struct Column {
  std::string name;
  std::string datatype;  // the type text as the server wrote it
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  std::uint32_t duration = 0;  // milliseconds from sending to the reply decoded
};

struct WorkersAnalyticsEngineClient {
  std::string url;
  std::string api_token;
  http::Client http;
};

// The Cloudflare API origin: TESSALUNE_CLOUDFLARE_API_ORIGIN when it names a loopback origin (a
// test's fake service), else the public one.
[[nodiscard]] std::string wae_default_origin();

// The endpoint `origin` + "/client/v4/accounts/{account}/analytics_engine/sql", the account id
// percent-encoded as one path segment. Nothing is sent.
[[nodiscard]] Result<WorkersAnalyticsEngineClient, WorkersAnalyticsEngineError> wae_client_new(
    std::string account_id, std::string api_token, boost::asio::any_io_executor executor,
    std::string origin = wae_default_origin());

[[nodiscard]] Task<Result<QueryResult, WorkersAnalyticsEngineError>> wae_query(WorkersAnalyticsEngineClient client,
                                                                               std::string sql);

}  // namespace tessalune::workers_analytics_engine

#pragma once
// The Cloudflare D1 client: every statement is one POST of {"sql": text} to the database's
// raw-query endpoint with the API token as a bearer token; the service keeps no session.
//
//   {origin}/client/v4/accounts/{account id}/d1/database/{database id}/raw
//
// Each id is percent-encoded as one path segment, so a "/", "?", "#" or ".." in it can never
// send the token to another path; an id of only "." or ".." (which the URL parser would take
// as a step along the path however it is encoded) is a Url error, and nothing is sent.
//
// The origin is the connection's own when it names one (used exactly as stored, so a trailing
// slash doubles the one before "client", and an empty one leaves no origin at all and fails),
// else the Cloudflare API origin. Of a reply's results the last one is used: a text of several
// statements answers its last statement's columns, rows, changes and duration.
//
// A D1Client is cheap to copy: copies share the HTTP client and may send at the same time.
//
// Every request has a time limit (the service ends a statement well before it), and a reply's
// body counts against the program's answer memory limit as it arrives: past it the statement
// fails with the limit's text (AnswerTooLarge).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "cloudflare-d1/error.hpp"
#include "cloudflare-d1/reply.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"

namespace tessalune::cloudflare_d1 {

// The origin every connection without one of its own reaches.
inline constexpr std::string_view cloudflare_api_origin = "https://api.cloudflare.com";
// The whole of one request, reply included.
inline constexpr std::chrono::seconds request_time_limit{60};

struct D1Client {
  std::string url;
  std::string api_token;
  http::Client http;
};

struct D1Column {
  std::string name;
  std::string datatype;  // always empty: the service reports no column types
  friend bool operator==(const D1Column&, const D1Column&) = default;
};

struct D1QueryResult {
  std::vector<D1Column> columns;
  CellRows rows;
  std::uint64_t rows_affected = 0;
  std::uint32_t duration_ms = 0;  // the service's duration, never a local clock
};

// The endpoint text for the given origin (none: the Cloudflare API origin).
[[nodiscard]] std::string d1_endpoint_text(const std::optional<std::string>& api_origin, const std::string& account_id,
                                           const std::string& database_id);
// Builds a client; the endpoint must parse as an absolute URL. Sends nothing.
[[nodiscard]] Result<D1Client, D1Error> d1_client_new(const std::optional<std::string>& api_origin, const std::string& account_id,
                                                      const std::string& database_id, std::string api_token,
                                                      boost::asio::any_io_executor executor,
                                                      std::chrono::milliseconds time_limit = request_time_limit);

// The service's milliseconds, rounded half away from zero; negative and NaN 0, saturated.
[[nodiscard]] std::uint32_t d1_duration_ms(float milliseconds) noexcept;

// One POST; the last QueryResult of a 2xx reply ("No results" when there is none), or the
// last entry of an error reply as "HTTP Status: {}, Code: {}, Message: {}".
[[nodiscard]] Task<Result<QueryResult, D1Error>> d1_raw_request(D1Client client, std::string sql);
[[nodiscard]] Task<Result<D1QueryResult, D1Error>> d1_query(D1Client client, std::string sql);
[[nodiscard]] Task<Result<CellRows, D1Error>> d1_select(D1Client client, std::string sql);
[[nodiscard]] Task<Result<void, D1Error>> d1_execute(D1Client client, std::string sql);

}  // namespace tessalune::cloudflare_d1

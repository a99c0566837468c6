/*
 * Runs SQL against the Analytics Engine endpoint of the Cloudflare API. wae_client_new builds and
 * checks the account's URL once, and wae_query posts the statement to it with the bearer token.
 * The reply is parsed by read_response, and its rows, keyed by column name, become lists of cells
 * in column order. A failure at any step ends the query with an error and no partial rows.
 */
#include "workers-analytics-engine/client.hpp"

#include <limits>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/form_urlencoded.hpp"
#include "core/http_status.hpp"
#include "core/utf8.hpp"
#include "http/url.hpp"
#include "workers-analytics-engine/reply.hpp"

namespace tessalune::workers_analytics_engine {

namespace {

constexpr std::string_view public_origin = "https://api.cloudflare.com";

// The cell of one member's value, or the text of the failure it causes.
Result<Cell, std::string> cell_of(const json::Value& value) {
  constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (value.type()) {
    case json::Type::null: return Cell(CellNull{});
    case json::Type::boolean: return Cell(value.as_bool());
    case json::Type::u64:
      // Whole numbers that fit are stored as signed, so 5 gives the same kind of cell whether it
      // was parsed as u64 or i64. Only values from 9223372036854775808 up stay unsigned.
      if (value.as_u64() <= i64_max) return Cell(static_cast<std::int64_t>(value.as_u64()));
      return Cell(value.as_u64());
    case json::Type::i64: return Cell(value.as_i64());
    case json::Type::f64: return Cell(value.as_f64());
    case json::Type::string: return Cell(value.as_string());
    case json::Type::array: break;
    case json::Type::object: return Unexpected(std::string("Unsupported 'object' value."));
  }
  return Unexpected(std::string("Unsupported 'array' value."));
}

}  // namespace

std::string wae_default_origin() { return http::loopback_override("TESSALUNE_CLOUDFLARE_API_ORIGIN", public_origin); }

Result<WorkersAnalyticsEngineClient, WorkersAnalyticsEngineError> wae_client_new(std::string account_id, std::string api_token,
                                                                                 boost::asio::any_io_executor executor,
                                                                                 std::string origin) {
  // The account id is one path segment: a "/", "?" or ".." in it cannot reach another endpoint.
  std::string url =
      fmt::format("{}/client/v4/accounts/{}/analytics_engine/sql", origin, core::percent_encode_path_segment(account_id));
  if (auto why = http::url_parse_error(url)) return Unexpected(WorkersAnalyticsEngineError::url(std::move(*why), std::move(url)));
  auto http = http::Client::create(std::move(executor));
  if (!http) return Unexpected(WorkersAnalyticsEngineError::http(http.error()));
  return WorkersAnalyticsEngineClient{std::move(url), std::move(api_token), std::move(*http)};
}

// The client and the statement are taken by value so that they live in the coroutine's frame;
// references could dangle while the request is suspended.
Task<Result<QueryResult, WorkersAnalyticsEngineError>> wae_query(WorkersAnalyticsEngineClient client, std::string sql) {
  const core::Stopwatch clock;
  http::Request request;
  request.method = "POST";
  request.url = client.url;
  request.headers.push_back({"Authorization", "Bearer " + client.api_token});
  request.body = std::move(sql);
  auto sent = co_await client.http.send(std::move(request));
  if (!sent) co_return Unexpected(WorkersAnalyticsEngineError::http(sent.error()));
  auto& reply = *sent;
  if (!reply.is_success())
    co_return Unexpected(WorkersAnalyticsEngineError::response(
        fmt::format("HTTP Status: {}, {}", core::http_status_text(reply.status), core::decode_utf8_lossy(reply.body))));
  auto document = read_response(reply.body);
  if (!document)
    co_return Unexpected(WorkersAnalyticsEngineError::http(http::HttpError::decode(document.error().display(), client.url)));
  QueryResult out;
  // Covers sending the request and parsing the reply, but not the conversion of rows below.
  out.duration = clock.elapsed_ms();

  out.columns.reserve(document->meta.size());
  // The names are moved out of the reply here, so the row loop must look them up through
  // out.columns.
  for (auto& column : document->meta) out.columns.push_back({std::move(column.name), std::move(column.type)});
  out.rows.reserve(document->data.size());
  for (auto& row : document->data) {
    std::vector<Cell> cells;
    cells.reserve(out.columns.size());
    for (const auto& column : out.columns) {
      // Cells follow the column order, whatever the order of the row's members. Members that match
      // no column are ignored.
      auto member = row.find(column.name);
      if (member == row.end()) co_return Unexpected(WorkersAnalyticsEngineError::response("Missing column: " + column.name));
      auto cell = cell_of(member->second);
      if (!cell) co_return Unexpected(WorkersAnalyticsEngineError::response(std::move(cell.error())));
      cells.push_back(std::move(*cell));
    }
    // Swapping with a temporary frees each row once it is converted, so the parsed reply shrinks
    // while the result grows.
    ObjectRow().swap(row);
    out.rows.push_back(std::move(cells));
  }
  co_return out;
}

}  // namespace tessalune::workers_analytics_engine

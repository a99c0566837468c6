/*
 * Sends SQL texts as JSON POSTs to one fixed URL and turns the row objects of the reply into rows
 * of cells in schema order. r2sql_client_new builds and checks that URL once, and r2sql_query then
 * uses it for each query. A reply passes the status check, the reply reader and the column list
 * before cell_of converts its values one by one. The first failure ends the query with an
 * R2SqlError, so a caller gets the whole result or none of it.
 */
#include "r2sql/client.hpp"

#include <limits>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/form_urlencoded.hpp"
#include "core/http_status.hpp"
#include "core/utf8.hpp"
#include "http/url.hpp"
#include "r2sql/reply.hpp"

namespace tessalune::r2sql {

namespace {

// Has no trailing slash, because the path put after it begins with one.
constexpr std::string_view public_origin = "https://api.sql.cloudflarestorage.com";

Cell cell_of(const json::Value& value, bool bytes_column) {
  constexpr auto i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  switch (value.type()) {
    case json::Type::null: return CellNull{};
    case json::Type::boolean: return value.as_bool();
    case json::Type::u64:
      // Compared as unsigned before the cast: 9223372036854775807 still becomes an I64, while
      // 9223372036854775808 would not fit and stays a U64.
      if (value.as_u64() <= i64_max) return static_cast<std::int64_t>(value.as_u64());
      return value.as_u64();
    case json::Type::i64: return value.as_i64();
    case json::Type::f64: return value.as_f64();
    case json::Type::string:
      // A text that does not decode falls through to the plain return below, so a bad value in a
      // bytes column never fails the query.
      if (bytes_column)
        if (auto decoded = core::base64_decode(value.as_string())) return CellBlob{std::move(*decoded)};
      return value.as_string();
    case json::Type::array:
    case json::Type::object: break;
  }
  std::string text;
  json::write_value_pretty(text, value);
  return text;
}

}  // namespace

std::string r2sql_default_origin() { return http::loopback_override("TESSALUNE_R2SQL_ORIGIN", public_origin); }

Result<R2SqlClient, R2SqlError> r2sql_client_new(std::string account_id, std::string bucket_name, std::string api_token,
                                                 boost::asio::any_io_executor executor, std::string origin) {
  // Each name is one path segment: a "/", "?" or ".." in it cannot reach another endpoint.
  std::string url = fmt::format("{}/api/v1/accounts/{}/r2-sql/query/{}", origin, core::percent_encode_path_segment(account_id),
                                core::percent_encode_path_segment(bucket_name));
  // Checks the finished URL, so a malformed origin is reported here and not at the first query.
  if (auto why = http::url_parse_error(url)) return Unexpected(R2SqlError::url(std::move(*why), std::move(url)));
  auto http = http::Client::create(std::move(executor));
  if (!http) return Unexpected(R2SqlError::http(http.error()));
  return R2SqlClient{std::move(url), std::move(api_token), std::move(*http)};
}

// The parameters are values because a coroutine keeps its own copies across co_await, where
// references could dangle.
Task<Result<QueryResult, R2SqlError>> r2sql_query(R2SqlClient client, std::string sql) {
  const core::Stopwatch clock;
  http::Request request;
  request.method = "POST";
  request.url = client.url;
  request.headers.push_back({"Authorization", "Bearer " + client.api_token});
  request.headers.push_back({"Content-Type", "application/json"});
  // Built as a JSON value so that the writer escapes quotes and line breaks in the SQL.
  json::Value body(json::Value::Object{json::Member{"query", json::Value(std::move(sql))}});
  request.body = json::to_text(body);
  auto sent = co_await client.http.send(std::move(request));
  if (!sent) co_return Unexpected(R2SqlError::http(sent.error()));
  auto& reply = *sent;
  if (!reply.is_success()) {
    const std::string status = core::http_status_text(reply.status);
    std::string text = core::decode_utf8_lossy(reply.body);
    // A body that reads as an error record is used even when its list is empty, which leaves only
    // the status and ":\n".
    if (auto failure = read_error_response(text))
      co_return Unexpected(R2SqlError::message(fmt::format("{}:\n{}", status, r2sql_errors_display(failure->errors))));
    co_return Unexpected(R2SqlError::message(fmt::format("{}: {}", status, text)));
  }
  auto document = read_api_response(reply.body);
  if (!document) co_return Unexpected(R2SqlError::http(http::HttpError::decode(document.error().display(), client.url)));
  QueryResult out;
  // Taken after the reply is parsed and before the cells are built, so the conversion is not
  // counted.
  out.duration = clock.elapsed_ms();

  auto& result = document->result;
  out.columns.reserve(result.schema.size());
  for (auto& field : result.schema) out.columns.push_back({field.name, field.descriptor.type.name});
  out.rows.reserve(result.rows.size());
  for (auto& row : result.rows) {
    std::vector<Cell> cells;
    cells.reserve(out.columns.size());
    for (const auto& column : out.columns) {
      auto member = row.find(column.name);
      // A member that is present but null gives a null cell; only an absent one fails.
      if (member == row.end()) co_return Unexpected(R2SqlError::message("Missing column: " + column.name));
      cells.push_back(cell_of(member->second, column.datatype == "bytes"));
      row.erase(member);
    }
    // Swapping with an empty temporary frees the members that named no column now, so the parsed
    // rows shrink as the converted ones grow.
    ObjectRow().swap(row);
    out.rows.push_back(std::move(cells));
  }
  co_return out;
}

}  // namespace tessalune::r2sql

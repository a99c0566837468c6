/*
 * Builds the endpoint of one D1 database, sends SQL text to it and turns replies into rows or
 * D1Error values. d1_client_new checks the ids and the URL once, so later calls only reuse the
 * stored text. Query, select and execute all go through d1_raw_request, which picks one result or
 * one error entry from the reply; they differ in how much of that result they keep. Cells are
 * converted after the reply is read, so a statement that ran on the service can still end in an
 * error here.
 */
#include "cloudflare-d1/client.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/form_urlencoded.hpp"
#include "core/http_status.hpp"
#include "json/writer.hpp"
#include "results/limit.hpp"
#include "url/parser.hpp"

namespace tessalune::cloudflare_d1 {

namespace {

constexpr std::string_view dot_id = "an account or database id of \".\" or \"..\" cannot be sent as a path segment";

// For a body that arrived but did not read as the expected JSON: the reader's words and the
// reply's URL become an HTTP error of the decode kind.
D1Error decode_failure(const json::ReadError& error, const http::Response& response) {
  return D1Error::http(http::HttpError::decode(error.display(), response.url));
}

}  // namespace

// Only joins the parts and checks nothing. A "%" in an id is encoded too, so "%2E%2E" goes out as
// "%252E%252E" and stays a name.
std::string d1_endpoint_text(const std::optional<std::string>& api_origin, const std::string& account_id,
                             const std::string& database_id) {
  // An empty origin counts as given: the text then starts with "/client", which d1_client_new
  // refuses as a URL.
  const std::string origin = api_origin ? *api_origin : std::string(cloudflare_api_origin);
  // Each id is one path segment: a "/", "?", "#" or "\\" in it cannot reach another path.
  return fmt::format("{}/client/v4/accounts/{}/d1/database/{}/raw", origin, core::percent_encode_path_segment(account_id),
                     core::percent_encode_path_segment(database_id));
}

Result<D1Client, D1Error> d1_client_new(const std::optional<std::string>& api_origin, const std::string& account_id,
                                        const std::string& database_id, std::string api_token,
                                        boost::asio::any_io_executor executor, std::chrono::milliseconds time_limit) {
  // Built before the checks because both Url errors below show it.
  const std::string text = d1_endpoint_text(api_origin, account_id, database_id);
  // The URL parser takes "%2E" for a dot, so an id of only "." or ".." would still step along the
  // path, whatever its encoding; no account or database is named so.
  for (const std::string* id : {&account_id, &database_id})
    if (*id == "." || *id == "..") return Unexpected(D1Error{D1ErrorKind::Url, std::string(dot_id), http::redact_url(text)});
  auto parsed = url::parse_url(text);
  // The URL is shown with its user-info removed: an origin may carry a login.
  if (!parsed) return Unexpected(D1Error{D1ErrorKind::Url, std::string(parsed.error().display()), http::redact_url(text)});
  http::ClientOptions options;
  options.timeout = time_limit;
  auto client = http::Client::create(std::move(executor), std::move(options));
  if (!client) return Unexpected(D1Error::http(client.error()));
  // Stores the parsed URL written out again, so what is sent is what the parser accepted.
  return D1Client{url::serialize_url(*parsed), std::move(api_token), std::move(*client)};
}

std::uint32_t d1_duration_ms(float milliseconds) noexcept {
  const float rounded = std::round(milliseconds);
  // Written as a negation so that NaN, for which each comparison is false, also gives 0; -3.2
  // rounds to -3 and ends here too.
  if (!(rounded > 0.0f)) return 0;
  // 2^32 is exact as a float, while UINT32_MAX is not. Converting a float outside the target's
  // range is undefined, so the cast below must only see smaller values.
  if (rounded >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(rounded);
}

// Client and text are taken by value: the coroutine keeps its own copies across the suspension,
// whatever becomes of the caller's.
Task<Result<QueryResult, D1Error>> d1_raw_request(D1Client client, std::string sql) {
  http::Request request;
  request.method = "POST";
  request.url = client.url;
  request.headers.push_back({"Authorization", "Bearer " + client.api_token});
  request.headers.push_back({"Content-Type", "application/json"});
  std::string body;
  json::Writer w(body);
  // The writer escapes the text, so quotes and line breaks in the SQL stay inside the one JSON
  // string.
  w.begin_object();
  w.key("sql");
  w.string(sql);
  w.end_object();
  request.body = std::move(body);
  results::AnswerBudget held;
  // The room left bounds the body while it arrives; take() below then asks for the size that
  // really came and may still refuse it.
  request.max_body_bytes = held.room();
  auto reply = co_await client.http.send(std::move(request));
  // Has to come before the general check, which would report the same failure as a plain HTTP
  // error.
  if (!reply && reply.error().is_too_large()) co_return Unexpected(D1Error{D1ErrorKind::AnswerTooLarge, held.failure()});
  if (!reply) co_return Unexpected(D1Error::http(reply.error()));
  if (!held.take(reply->body.size())) co_return Unexpected(D1Error{D1ErrorKind::AnswerTooLarge, held.failure()});
  if (reply->is_success()) {
    auto data = read_d1_data(reply->body);
    if (!data) co_return Unexpected(decode_failure(data.error(), *reply));
    // back() on an empty list is undefined, so this check has to stand before it.
    if (data->result.empty()) co_return Unexpected(D1Error::message("No results"));
    co_return std::move(data->result.back());
  }
  // A failure body that is not the expected JSON, such as a gateway's HTML page, is reported as a
  // decode error instead of by its status line.
  auto failure = read_d1_failure(reply->body);
  if (!failure) co_return Unexpected(decode_failure(failure.error(), *reply));
  const std::string status = core::http_status_text(reply->status);
  if (failure->errors.empty()) co_return Unexpected(D1Error::message(fmt::format("HTTP Status: {}", status)));
  const auto& last = failure->errors.back();
  co_return Unexpected(D1Error::message(fmt::format("HTTP Status: {}, Code: {}, Message: {}", status, last.code, last.message)));
}

Task<Result<D1QueryResult, D1Error>> d1_query(D1Client client, std::string sql) {
  auto raw = co_await d1_raw_request(std::move(client), std::move(sql));
  if (!raw) co_return Unexpected(std::move(raw.error()));
  D1QueryResult out;
  out.columns.reserve(raw->results.columns.size());
  for (auto& name : raw->results.columns) out.columns.push_back({std::move(name), {}});
  // One cell that does not convert fails the whole query, even though the statement has already
  // run.
  auto rows = d1_rows(std::move(raw->results.rows));
  if (!rows) co_return Unexpected(std::move(rows.error()));
  out.rows = std::move(*rows);
  out.rows_affected = raw->meta.changes;
  out.duration_ms = d1_duration_ms(raw->meta.duration);
  co_return out;
}

Task<Result<CellRows, D1Error>> d1_select(D1Client client, std::string sql) {
  auto raw = co_await d1_raw_request(std::move(client), std::move(sql));
  if (!raw) co_return Unexpected(std::move(raw.error()));
  co_return d1_rows(std::move(raw->results.rows));
}

// Never converts the rows, so an odd cell cannot fail it; a reply without any result still does,
// since d1_raw_request needs one.
Task<Result<void, D1Error>> d1_execute(D1Client client, std::string sql) {
  auto raw = co_await d1_raw_request(std::move(client), std::move(sql));
  if (!raw) co_return Unexpected(std::move(raw.error()));
  co_return Result<void, D1Error>();
}

}  // namespace tessalune::cloudflare_d1

/*
 * Talks to an rqlite server over HTTP: statements go out as a JSON array of strings and replies
 * come back as a list of results. rqlite_client_new builds the URLs and the authorization value
 * once, and copies of the client share them. Requests go through send, which applies the answer
 * budget; the statement calls reach it through post, which also checks the status and parses the
 * body, and then look for a statement error or take the last result. Failures travel as
 * RqliteError in the returned Result.
 */
#include "rqlite/client.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/http_status.hpp"
#include "core/utf8.hpp"
#include "json/writer.hpp"
#include "results/limit.hpp"
#include "url/parser.hpp"

namespace tessalune::rqlite {

namespace {

constexpr std::string_view user_agent = "Tessalune";

// The host as it stands between "//" and ":port": an IPv6 address gets its brackets.
std::string host_text(const std::string& host) {
  // "::1" becomes "[::1]", since its colons would otherwise run into the one before the port; host
  // names, IPv4 addresses and hosts already in brackets pass unchanged.
  if (host.empty() || host.starts_with('[') || host.find(':') == std::string::npos) return host;
  return "[" + host + "]";
}

Result<std::string, RqliteError> endpoint(const std::string& base, std::string_view suffix) {
  // Parsing the joined text makes a malformed host fail here, while the client is being set up,
  // rather than at the first request.
  auto parsed = url::parse_url(base + std::string(suffix));
  if (!parsed) return Unexpected(RqliteError::url(std::string(parsed.error().display())));
  return url::serialize_url(*parsed);
}

std::string json_strings(const std::vector<std::string>& texts) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& text : texts) w.string(text);
  w.end_array();
  return out;
}

// A failure of a reply that is not 2xx: its status and, when there is one, its body as text.
RqliteError status_failure(const http::Response& response) {
  const std::string status = core::http_status_text(response.status);
  if (response.body.empty()) return RqliteError::message(fmt::format("HTTP Status: {}", status));
  // An error body need not be valid UTF-8, and bad bytes in it must not hide the status.
  return RqliteError::message(fmt::format("HTTP Status: {}, Message: {}", status, core::decode_utf8_lossy(response.body)));
}

RqliteError decode_failure(const json::ReadError& error, const http::Response& response) {
  return RqliteError::http(http::HttpError::decode(error.display(), response.url));
}

// A reply with a non-2xx status still counts as success here; the callers check it. The client is
// held by reference across co_await, so the caller must keep it alive until the task ends, as post
// and rqlite_status do with their own by-value copies.
Task<Result<http::Response, RqliteError>> send(const RqliteClient& client, std::string method, std::string url,
                                               std::string body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  // For any method but POST the body argument is ignored.
  if (request.method == "POST") {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
  }
  if (client.endpoints->authorization) request.headers.push_back({"Authorization", *client.endpoints->authorization});
  // The body counts against the program's answer budget while it arrives; what is read from
  // it is dropped with the reply's rows before the answer takes its own share.
  results::AnswerBudget held;
  request.max_body_bytes = held.room();
  auto reply = co_await client.http.send(std::move(request));
  // Must come before the general HTTP case, which would otherwise report an oversized body as a
  // transport failure.
  if (!reply && reply.error().is_too_large()) co_return Unexpected(RqliteError{RqliteErrorKind::AnswerTooLarge, held.failure()});
  if (!reply) co_return Unexpected(RqliteError::http(reply.error()));
  // room() only looked at the budget. Other answers may have taken a share while the body arrived,
  // so the real size is claimed now and can still be refused.
  if (!held.take(reply->body.size())) co_return Unexpected(RqliteError{RqliteErrorKind::AnswerTooLarge, held.failure()});
  co_return std::move(*reply);
}

Task<Result<std::vector<RqliteResult>, RqliteError>> post(RqliteClient client, std::string url,
                                                          std::vector<std::string> statements) {
  auto reply = co_await send(client, "POST", std::move(url), json_strings(statements));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  co_return rqlite_read_response(*reply);
}

// A statement error anywhere in the reply: the first one.
std::optional<RqliteError> first_statement_error(std::vector<RqliteResult>& results) {
  // The text is moved out, so the failed result's own error must not be read afterwards.
  for (auto& result : results)
    if (result.error) return RqliteError::message(std::move(*result.error));
  return std::nullopt;
}

}  // namespace

Result<RqliteEndpoints, RqliteError> rqlite_endpoints(const RqliteClientSettings& settings) {
  const std::string base =
      fmt::format("{}://{}:{}", settings.plain_http ? "http" : "https", host_text(settings.host), settings.port);
  RqliteEndpoints out;
  // The slots point into out, so one loop fills all five URLs and the first that does not parse
  // ends the setup.
  const std::array<std::pair<std::string_view, std::string*>, 5> suffixes{{{"/db/query?blob_array", &out.query_url},
                                                                           {"/db/execute", &out.execute_url},
                                                                           {"/db/execute?transaction", &out.transaction_url},
                                                                           {"/db/request?blob_array&timings", &out.request_url},
                                                                           {"/status", &out.status_url}}};
  for (const auto& [suffix, slot] : suffixes) {
    auto url = endpoint(base, suffix);
    if (!url) return Unexpected(std::move(url.error()));
    *slot = std::move(*url);
  }
  // Without credentials the value stays unset and send adds no Authorization header.
  if (settings.credentials)
    out.authorization = "Basic " + core::base64_encode(settings.credentials->first + ":" + settings.credentials->second);
  return out;
}

Result<RqliteClient, RqliteError> rqlite_client_new(RqliteClientSettings settings, boost::asio::any_io_executor executor) {
  // Done first, so bad settings are reported before the connector is moved out of them and a
  // client is made.
  auto endpoints = rqlite_endpoints(settings);
  if (!endpoints) return Unexpected(std::move(endpoints.error()));
  http::ClientOptions options;
  options.user_agent = std::string(user_agent);
  // One setting drives both checks, so they are on or off together.
  options.tls.verify_peer = !settings.certificate_check_off;
  options.tls.verify_host = !settings.certificate_check_off;
  options.connector = std::move(settings.connector);
  options.stall_timeout = settings.stall_limit;
  auto client = http::Client::create(std::move(executor), std::move(options));
  if (!client) return Unexpected(RqliteError::http(client.error()));
  // The endpoints are const and shared, which keeps passing RqliteClient by value into each
  // coroutine from copying the URL strings.
  return RqliteClient{std::make_shared<const RqliteEndpoints>(std::move(*endpoints)), std::move(*client)};
}

Result<std::vector<RqliteResult>, RqliteError> rqlite_read_response(const http::Response& response) {
  // The status goes first: the body of a failed reply may not be JSON, and parsing it would
  // replace the status with a decode error.
  if (!response.is_success()) return Unexpected(status_failure(response));
  auto body = read_rqlite_body(response.body);
  if (!body) return Unexpected(decode_failure(body.error(), response));
  return std::move(body->results);
}

// An error in any statement wins over a good last result: of three results with the second failed,
// the caller gets the second's error. An empty list is an error too.
Result<RqliteResult, RqliteError> rqlite_take_last_result(std::vector<RqliteResult> results) {
  if (results.empty()) return Unexpected(RqliteError::message("No results"));
  if (auto failed = first_statement_error(results)) return Unexpected(std::move(*failed));
  return std::move(results.back());
}

std::uint32_t rqlite_duration_ms(std::optional<float> seconds) noexcept {
  if (!seconds) return 0;
  // Fractions of a millisecond are cut off, not rounded: 0.25 s gives 250, and 0.0004 s gives 0.
  const float ms = std::trunc(*seconds * 1000.0f);
  if (!(ms > 0.0f)) return 0;  // negative and NaN
  // The bound is 2^32, which a float holds exactly while UINT32_MAX it cannot; casting a value at
  // or above it would be undefined.
  if (ms >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(ms);
}

Task<Result<CellRows, RqliteError>> rqlite_select(RqliteClient client, std::string sql) {
  // Copied out before the call below, because moving the client leaves its endpoints pointer null
  // and the order in which arguments are evaluated is not fixed.
  std::string url = client.endpoints->query_url;
  std::vector<std::string> body{std::move(sql)};
  auto results = co_await post(std::move(client), std::move(url), std::move(body));
  if (!results) co_return Unexpected(std::move(results.error()));
  auto last = rqlite_take_last_result(std::move(*results));
  if (!last) co_return Unexpected(std::move(last.error()));
  // Turning the values into rows can fail as well; that Result is passed on as it is.
  co_return rqlite_rows(std::move(last->values));
}

Task<Result<void, RqliteError>> rqlite_execute(RqliteClient client, std::string sql) {
  std::string url = client.endpoints->execute_url;
  std::vector<std::string> body{std::move(sql)};
  auto results = co_await post(std::move(client), std::move(url), std::move(body));
  if (!results) co_return Unexpected(std::move(results.error()));
  // The last result is taken only to find errors; its content is discarded.
  auto last = rqlite_take_last_result(std::move(*results));
  if (!last) co_return Unexpected(std::move(last.error()));
  co_return Result<void, RqliteError>();
}

Task<Result<void, RqliteError>> rqlite_transaction(RqliteClient client, std::vector<std::string> statements) {
  // The endpoint's "transaction" option has the server run the list as one transaction; no
  // BEGIN or COMMIT of our own is added.
  std::string url = client.endpoints->transaction_url;
  auto results = co_await post(std::move(client), std::move(url), std::move(statements));
  if (!results) co_return Unexpected(std::move(results.error()));
  // Only statement errors are looked for, so unlike in rqlite_execute a reply with no results
  // counts as success.
  if (auto failed = first_statement_error(*results)) co_return Unexpected(std::move(*failed));
  co_return Result<void, RqliteError>();
}

Task<Result<RqliteQueryResult, RqliteError>> rqlite_query(RqliteClient client, std::string sql) {
  std::string url = client.endpoints->request_url;
  std::vector<std::string> body{std::move(sql)};
  auto results = co_await post(std::move(client), std::move(url), std::move(body));
  if (!results) co_return Unexpected(std::move(results.error()));
  auto last = rqlite_take_last_result(std::move(*results));
  if (!last) co_return Unexpected(std::move(last.error()));
  RqliteQueryResult out;
  // Names and types pair by position; the shorter list sets the column count.
  const std::vector<std::string> none;
  const auto& names = last->columns ? *last->columns : none;
  const auto& types = last->types ? *last->types : none;
  // Names "id", "name" with the single type "integer" give one column, "id".
  const std::size_t count = std::min(names.size(), types.size());
  out.columns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.columns.push_back({names[i], types[i]});
  // Only the values are moved away, so rows_affected and time can still be read below.
  auto rows = rqlite_rows(std::move(last->values));
  if (!rows) co_return Unexpected(std::move(rows.error()));
  out.rows = std::move(*rows);
  out.rows_affected = last->rows_affected;
  out.duration_ms = rqlite_duration_ms(last->time);
  co_return out;
}

// Bypasses post, as there are no statements to send and the body has a shape of its own, so the
// status check is repeated here.
Task<Result<RqliteStatus, RqliteError>> rqlite_status(RqliteClient client) {
  std::string url = client.endpoints->status_url;
  auto reply = co_await send(client, "GET", std::move(url), std::string());
  if (!reply) co_return Unexpected(std::move(reply.error()));
  if (!reply->is_success()) co_return Unexpected(status_failure(*reply));
  auto status = read_rqlite_status(reply->body);
  if (!status) co_return Unexpected(decode_failure(status.error(), *reply));
  co_return std::move(*status);
}

}  // namespace tessalune::rqlite

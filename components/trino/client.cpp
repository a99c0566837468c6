/*
 * Runs SQL through the coordinator's paged HTTP protocol. A statement's text is posted, and each
 * reply may name the address of the next page, which is fetched until a reply names none; columns,
 * rows and the update count are gathered on the way. The client's session headers go out with
 * every request and are updated from successful replies, so requests on one client must run one
 * after another. Busy and gateway replies are retried after a pause. A mutex-guarded progress
 * record holds a copy of the client and the next page's address, which is what a cancel needs.
 */
#include "trino/client.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/base64.hpp"
#include "core/lower_case.hpp"
#include "core/utf8.hpp"
#include "http/url.hpp"
#include "results/limit.hpp"

namespace tessalune::trino {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Scheme, host and port (the scheme's default when the URL has none); none when it does not
// parse as an absolute URL.
std::optional<Origin> origin_of(std::string_view url) {
  const std::string text(url);
  // c_str() would end at an embedded NUL, and only the part before it would be compared.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<Origin> origin;
  // Under https, "Host" without a port and "host:443" both give https, host and 443.
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK)
    origin = Origin{lower_ascii(url_part(parsed, CURLUPART_SCHEME)), lower_ascii(url_part(parsed, CURLUPART_HOST)),
                    url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  curl_url_cleanup(parsed);
  return origin;
}

Task<void> timer_wait(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Bytes of the Unicode white space that starts or ends `s`, 0 when there is none.
std::size_t leading_space(std::string_view s) {
  std::int32_t at = 0;
  UChar32 c = 0;
  // U8_NEXT reads the first byte without a length check, so `s` must not be empty. Malformed UTF-8
  // gives a negative code point and counts as no space; U+3000 gives 3.
  U8_NEXT(s.data(), at, static_cast<std::int32_t>(s.size()), c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(at) : 0;
}
std::size_t trailing_space(std::string_view s) {
  auto at = static_cast<std::int32_t>(s.size());
  UChar32 c = 0;
  // U8_PREV moves `at` back to the start of the last code point, so the size less `at` is that
  // code point's length in bytes.
  U8_PREV(s.data(), 0, at, c);
  return c >= 0 && u_isUWhiteSpace(c) ? s.size() - static_cast<std::size_t>(at) : 0;
}

// Requests are built afresh for every try: the session may not change between tries (only 2xx
// replies change it), but the body and headers are moved into the transfer.
http::Request build_request(const StatementClient& client, const StatementRequest& request) {
  http::Request out;
  out.headers = client.session_headers;
  if (const auto* post = std::get_if<PostStatement>(&request)) {
    out.method = "POST";
    out.url = client.statement_url;
    out.headers.push_back({"Content-Type", "text/plain"});
    out.body = post->sql;
  } else {
    out.method = "GET";
    out.url = std::get<GetPage>(request).url;
  }
  if (client.auth) {
    if (const auto* basic = std::get_if<BasicAuth>(client.auth.get()))
      out.headers.push_back({"Authorization", "Basic " + core::base64_encode(basic->user + ":" + basic->password)});
    else
      out.headers.push_back({"Authorization", "Bearer " + std::get<BearerAuth>(*client.auth).token});
  }
  return out;
}

}  // namespace

// Without a host and port, plain HTTP goes to localhost on 8080. With HTTPS, no port and the host
// ::1, the address names [::1]:443.
std::string statement_url(const ClientSettings& settings) {
  const bool https = settings.protocol == config::HttpProtocol::https;
  const std::uint16_t port = settings.port.value_or(https ? 443 : 8080);
  std::string host = settings.host.empty() ? std::string("localhost") : settings.host;
  // A colon in the host is taken for an IPv6 address, which a URL needs in brackets, or its last
  // group would read as the port.
  if (!host.starts_with('[') && host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("{}://{}:{}/v1/statement", https ? "https" : "http", host, port);
}

// Builds the headers a new session starts with, and stops at the first value that cannot be an
// HTTP header value, with that value in the error.
Result<SessionHeaders, TrinoError> initial_session_headers(const HeaderFamily& family, const ClientSettings& settings) {
  SessionHeaders session;
  const auto put = [&](std::string_view suffix, std::string_view value) -> bool {
    if (!http::is_valid_header_value(value)) return false;
    set_session_value(session, family.name(suffix), std::string(value));
    return true;
  };
  const std::pair<std::string_view, std::string_view> initial[] = {
      {"User", settings.user},    {"Transaction-Id", "NONE"},          {"Time-Zone", "UTC"},
      {"Source", "Tessalune"},    {"Session", family.initial_session}, {"Catalog", settings.catalog},
      {"Schema", settings.schema}};
  for (const auto& [suffix, value] : initial) {
    // Session, catalog and schema exist only when there is something to say.
    const bool always = suffix == "User" || suffix == "Transaction-Id" || suffix == "Time-Zone" || suffix == "Source";
    if (!always && value.empty()) continue;
    if (!put(suffix, value)) return Unexpected(TrinoError(TrinoErrorKind::InvalidHeaderValue, {std::string(value)}));
  }
  return session;
}

// Checks the URL and the session values before an HTTP client is made, and sends nothing. The
// result keeps a pointer to `family`, which must therefore outlive it and its copies.
Result<StatementClient, TrinoError> statement_client_new(const HeaderFamily& family, ClientSettings settings,
                                                         boost::asio::any_io_executor executor) {
  std::string url = statement_url(settings);
  if (auto fault = http::url_parse_error(url)) return Unexpected(TrinoError(TrinoErrorKind::Url, {std::move(*fault)}));
  auto session = initial_session_headers(family, settings);
  if (!session) return Unexpected(std::move(session.error()));

  http::ClientOptions options;
  options.timeout = request_time_limit;
  // A redirect would carry the session to wherever it points; it is answered as it is.
  options.max_redirects = 0;
  options.tls.verify_peer = !settings.allow_invalid_certs;
  options.tls.verify_host = !settings.allow_invalid_certs;
  options.connector = std::move(settings.connector);
  auto http_client = http::Client::create(std::move(executor), std::move(options));
  if (!http_client) return Unexpected(TrinoError::http(http_client.error()));

  std::shared_ptr<const Credentials> auth;
  if (settings.auth) auth = std::make_shared<const Credentials>(std::move(*settings.auth));
  return StatementClient{&family, std::move(*session), std::move(url), std::move(*http_client), std::move(auth), timer_wait};
}

// White space goes first, then semicolons, each once: "  SELECT 1 ;; " becomes "SELECT 1 ;;" and
// then "SELECT 1 ", with the space before the semicolons kept. Text of only white space comes out
// empty.
std::string prepare_statement_text(std::string_view sql) {
  while (std::size_t n = sql.empty() ? 0 : leading_space(sql)) sql.remove_prefix(n);
  while (std::size_t n = sql.empty() ? 0 : trailing_space(sql)) sql.remove_suffix(n);
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  return std::string(sql);
}

// The pause a 429 reply asks for. A missing header, a date or other text that is not a plain
// number gives one second; "5" and "+5" give five, if the cap allows.
std::chrono::milliseconds retry_after_wait(const http::Headers& reply) {
  constexpr std::chrono::milliseconds unreadable{1000};
  constexpr std::chrono::milliseconds cap = max_retry_wait;
  const auto value = http::find_header(reply, "Retry-After");
  if (!value || !is_visible_ascii(*value)) return unreadable;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return unreadable;
  // Anything above the cap waits the cap; numbers beyond 64 bits count as unreadable.
  std::uint64_t seconds = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether seconds * 10 + digit would pass the 64-bit limit, since
    // unsigned arithmetic would wrap to a small number.
    if (seconds > (UINT64_MAX - digit) / 10) return unreadable;
    seconds = seconds * 10 + digit;
  }
  if (seconds >= static_cast<std::uint64_t>(max_retry_wait.count())) return cap;
  return std::chrono::seconds(seconds);
}

// False when either address does not parse, so a caller that treats such an address differently
// has to ask origin_of itself.
bool same_origin(std::string_view base, std::string_view url) {
  auto a = origin_of(base);
  auto b = origin_of(url);
  return a && b && *a == *b;
}

// Repeats one request until it gets a final answer, and on success updates the client's session
// headers. The caller keeps `client` alive and unshared for the whole call, pauses included.
Task<Result<QueryResponse, TrinoError>> send_request(StatementClient* client, StatementRequest request) {
  if (const auto* page = std::get_if<GetPage>(&request)) {
    // An address that does not parse fails in the HTTP client; one that parses must stay on
    // the coordinator the statement went to.
    if (origin_of(page->url) && !same_origin(client->statement_url, page->url)) {
      auto refused = http::HttpError::builder("the next page's address leads to another server; it is not followed");
      refused.with_url(page->url);
      co_return Unexpected(TrinoError::http(refused));
    }
  }
  std::uint32_t retries = 0;
  for (;;) {
    // A page's body counts against the program's answer budget while it is read and decoded;
    // its rows then count in the result's own share.
    results::AnswerBudget held;
    http::Request sent = build_request(*client, request);
    sent.max_body_bytes = held.room();
    auto reply = co_await client->http.send(std::move(sent));
    if (!reply && reply.error().is_too_large())
      co_return Unexpected(TrinoError(TrinoErrorKind::AnswerTooLarge, {held.failure()}));
    if (!reply) co_return Unexpected(TrinoError::http(reply.error()));
    // The room was read before the wait and the budget is the whole program's, so the size that
    // really came can still be too much.
    if (!held.take(reply->body.size())) co_return Unexpected(TrinoError(TrinoErrorKind::AnswerTooLarge, {held.failure()}));
    const std::uint16_t status = reply->status;
    if (reply->is_success()) {
      // The headers count as soon as the status is a success, even when the body then fails to
      // decode.
      apply_session_headers(*client->family, client->session_headers, reply->headers);
      auto document = read_query_response(reply->body);
      if (!document) co_return Unexpected(TrinoError::http(http::HttpError::decode(document.error().display(), reply->url)));
      co_return std::move(*document);
    }
    const bool gateway = status == 502 || status == 503 || status == 504;
    if (gateway || status == 429) {
      // Gateway errors and 429 share one counter. With a limit of 3, the first try and three more
      // are sent, and the fourth such reply ends the request.
      if (++retries > max_retries) co_return Unexpected(TrinoError::retries_exhausted(max_retries, status));
      const auto pause = gateway ? gateway_retry_wait : retry_after_wait(reply->headers);
      co_await client->wait(pause);
      continue;
    }
    co_return Unexpected(TrinoError::status({status, core::decode_utf8_lossy(reply->body)}));
  }
}

// Keeps a copy of the client, so that a cancel does not touch the one the statement goes on
// changing. Clearing the address keeps target() empty until a page names a next one.
void StatementProgress::begin(const StatementClient& client) {
  std::lock_guard guard(mutex_);
  client_ = client;
  next_uri_.clear();
}

void StatementProgress::set(std::string next_uri) {
  std::lock_guard guard(mutex_);
  next_uri_ = std::move(next_uri);
}

void StatementProgress::end() {
  std::lock_guard guard(mutex_);
  client_.reset();
  next_uri_.clear();
}

// Answers copies made under the mutex, so the caller may use them after the statement has moved on
// or ended.
std::optional<StatementProgress::Target> StatementProgress::target() const {
  std::lock_guard guard(mutex_);
  if (!client_ || next_uri_.empty()) return std::nullopt;
  return Target{*client_, next_uri_};
}

// Asks the server to drop a statement by sending DELETE to its next page's address. Unlike in
// send_request, an address that does not parse is refused here. It is tried once, and the reply's
// session headers are ignored.
Task<Result<void, TrinoError>> cancel_query(StatementClient client, std::string next_uri, std::chrono::milliseconds limit) {
  if (!origin_of(next_uri) || !same_origin(client.statement_url, next_uri)) {
    auto refused = http::HttpError::builder("the statement's address leads to another server; no cancel is sent there");
    refused.with_url(next_uri);
    co_return Unexpected(TrinoError::http(refused));
  }
  http::Request request = build_request(client, GetPage{std::move(next_uri)});
  request.method = "DELETE";
  request.timeout = limit;
  results::AnswerBudget held;  // the reply is read whole: it counts like any other
  request.max_body_bytes = held.room();
  auto reply = co_await client.http.send(std::move(request));
  if (!reply) co_return Unexpected(TrinoError::http(reply.error()));
  if (!reply->is_success()) co_return Unexpected(TrinoError::status({reply->status, core::decode_utf8_lossy(reply->body)}));
  co_return Result<void, TrinoError>();
}

Task<Result<results::SqlQueryResult, TrinoError>> run_statement(StatementClient* client, std::string sql) {
  return run_statement(client, std::move(sql), nullptr);
}

// `client` must stay alive and be used by nothing else until the end, as each reply may change its
// session. A failed page ends the statement and drops the rows gathered so far.
Task<Result<results::SqlQueryResult, TrinoError>> run_statement(StatementClient* client, std::string sql,
                                                                std::shared_ptr<StatementProgress> progress) {
  if (progress) progress->begin(*client);
  std::optional<std::vector<Column>> columns;
  results::SqlQueryResult result;
  StatementRequest request = PostStatement{prepare_statement_text(sql)};
  std::optional<QueryStats> last_stats;
  std::uint32_t idle_pages = 0;
  for (;;) {
    auto document = co_await send_request(client, std::move(request));
    if (!document) co_return Unexpected(std::move(document.error()));
    if (document->error) co_return Unexpected(query_error(std::move(*document->error)));
    // A page is idle when it brings no rows, no first columns and the same stats as the page
    // before. The first page never is, because last_stats is still empty then.
    const bool idle =
        (!document->data || document->data->empty()) && (columns || !document->columns) && last_stats == document->stats;
    idle_pages = idle ? idle_pages + 1 : 0;
    last_stats = document->stats;
    // A last page is not refused, however many idle ones came before it.
    if (idle_pages >= max_idle_pages && document->next_uri) {
      auto refused = http::HttpError::builder(fmt::format(
          "the server sent {} pages in a row without a row or a change of state; the statement was given up", idle_pages));
      refused.with_url(*document->next_uri);
      co_return Unexpected(TrinoError::http(refused));
    }
    if (!columns) columns = std::move(document->columns);
    if (document->data && columns) {
      auto added = rows_to_values(result.rows, *columns, std::move(*document->data));
      if (!added) co_return Unexpected(std::move(added.error()));
      // Past the limit the rows were dropped: the pages still to come are not asked for.
      if (result.rows.dropped()) co_return Unexpected(TrinoError(TrinoErrorKind::AnswerTooLarge, {*result.rows.failure()}));
    }
    if (!result.rows_affected) result.rows_affected = document->update_count;
    if (!document->next_uri) {
      // The server's own elapsed time from the last page, 0 when it gives none.
      result.duration = static_cast<std::uint32_t>(document->stats.elapsed_time_millis.value_or(0));
      break;
    }
    // The address is copied for a possible cancel before the next line moves it away.
    if (progress) progress->set(*document->next_uri);
    request = GetPage{std::move(*document->next_uri)};
  }
  if (progress) progress->end();
  if (columns) {
    result.columns.reserve(columns->size());
    for (auto& column : *columns) result.columns.push_back({std::move(column.name), core::lower_case(column.type)});
  }
  co_return result;
}

}  // namespace tessalune::trino

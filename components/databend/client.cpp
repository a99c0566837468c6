#include "databend/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "http/url.hpp"
#include "results/limit.hpp"

namespace tessalune::databend {

namespace {

json::Value initial_session(std::string database) {
  json::Value::Object settings;
  settings.push_back({"format_null_as_str", json::Value("0")});
  json::Value::Object session;
  session.push_back({"database", json::Value(std::move(database))});
  session.push_back({"settings", json::Value(std::move(settings))});
  return json::Value(std::move(session));
}

// Bytes a path may not hold as they are: controls, blank, the delimiters of query and
// fragment, and the characters the URL standard escapes in paths; every byte above 7E.
bool escaped_in_path(unsigned char c) {
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
         c == '\\' || c == '^' || c == '|';
}

http::Headers authorization(const DatabendClient& client) {
  return {{"Authorization", "Basic " + core::base64_encode(client.user + ":" + client.password)}};
}

DatabendClientError too_large(const results::AnswerBudget& budget) { return {ErrorKind::AnswerTooLarge, budget.failure()}; }

// The bytes a page's rows hold as the client keeps them.
std::uint64_t held_bytes(const std::vector<DataRow>& rows) {
  std::uint64_t bytes = 0;
  for (const auto& row : rows) {
    bytes += sizeof(std::vector<Cell>) + row.size() * sizeof(Cell);
    for (const auto& text : row)
      if (text) bytes += text->size();
  }
  return bytes;
}

// One request: the reply of a 2xx status, Status (with the server's text) for any other. The
// body counts in `held` while it arrives.
Task<Result<http::Response, DatabendClientError>> send_checked(const DatabendClient* client, http::Request request,
                                                               results::AnswerBudget* held) {
  request.max_body_bytes = held->room();
  auto reply = co_await client->http.send(std::move(request));
  if (!reply && reply.error().is_too_large()) co_return Unexpected(too_large(*held));
  if (!reply) co_return Unexpected(DatabendClientError::http(reply.error()));
  if (!held->take(reply->body.size())) co_return Unexpected(too_large(*held));
  if (!reply->is_success()) {
    co_return Unexpected(DatabendClientError::status_reply(reply->status, core::decode_utf8_lossy(reply->body)));
  }
  co_return std::move(*reply);
}

// One exchange: the decoded reply of a 2xx status, Status for any other.
Task<Result<QueryResponse, DatabendClientError>> exchange(const DatabendClient* client, http::Request request) {
  // The body and the document read from it are this page's share of the answer budget.
  results::AnswerBudget held;
  auto reply = co_await send_checked(client, std::move(request), &held);
  if (!reply) co_return Unexpected(std::move(reply.error()));
  auto document = read_query_response(reply->body);
  if (!document) co_return Unexpected(DatabendClientError::http(http::HttpError::decode(document.error().display(), reply->url)));
  co_return std::move(*document);
}

// The checks every reply of a statement passes, after its session was taken.
Result<void, DatabendClientError> reply_failure(QueryResponse& reply) {
  if (reply.error)
    return Unexpected(
        DatabendClientError::api(reply.error->code, std::move(reply.error->message), std::move(reply.error->detail)));
  if (reply.state == QueryState::Failed) return Unexpected(DatabendClientError{ErrorKind::Failed, {}});
  return {};
}

void take_session(DatabendClient* client, QueryResponse& reply) {
  if (!reply.session) return;
  json::normalize(*reply.session);
  client->session = std::move(reply.session);
}

}  // namespace

Result<DatabendClient, DatabendClientError> client_new(ClientSettings settings, boost::asio::any_io_executor executor) {
  const bool https = settings.protocol == config::HttpProtocol::https;
  std::string host = settings.host;
  if (!host.empty() && !host.starts_with('[') && host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string origin = fmt::format("{}://{}:{}", https ? "https" : "http", host, settings.port);
  auto base = http::written_url(origin);
  if (!base) return Unexpected(DatabendClientError{ErrorKind::Url, std::move(base.error())});
  auto query = http::written_url(origin + "/v1/query");
  if (!query) return Unexpected(DatabendClientError{ErrorKind::Url, std::move(query.error())});

  http::ClientOptions options;
  options.user_agent = "Tessalune";
  options.reuse_connections = false;
  options.timeout = settings.time_limit;
  options.use_system_proxy = settings.connector == nullptr;
  options.connector = std::move(settings.connector);
  auto http_client = http::Client::create(std::move(executor), std::move(options));
  if (!http_client) return Unexpected(DatabendClientError::http(http_client.error()));
  return DatabendClient{std::move(settings.user),
                        std::move(settings.password),
                        std::move(*base),
                        std::move(*query),
                        initial_session(std::move(settings.database)),
                        std::move(*http_client)};
}

Task<void> timer_wait(std::chrono::milliseconds duration) {
  if (duration.count() <= 0) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::string start_body(const DatabendClient& client, std::string_view sql) {
  json::Value::Object pagination;
  pagination.push_back({"wait_time_secs", json::Value(10)});
  json::Value::Object body;
  body.push_back({"sql", json::Value(sql)});
  if (client.session) body.push_back({"session", *client.session});
  body.push_back({"string_fields", json::Value(true)});
  body.push_back({"pagination", json::Value(std::move(pagination))});
  return json::to_text(json::Value(std::move(body)));
}

std::string page_url(const DatabendClient& client, std::string_view next_uri) {
  std::string out = client.base_url;
  if (out.ends_with('/')) out.pop_back();
  if (!next_uri.starts_with('/')) out += '/';
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : next_uri) {
    if (escaped_in_path(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void QueryProgress::set(std::string kill_uri) {
  std::lock_guard guard(mutex_);
  kill_uri_ = std::move(kill_uri);
}

std::string QueryProgress::kill_uri() const {
  std::lock_guard guard(mutex_);
  return kill_uri_;
}

Task<Result<void, DatabendClientError>> databend_kill(const DatabendClient* client, std::string kill_uri,
                                                      std::chrono::milliseconds limit) {
  http::Request request;
  request.method = "POST";
  request.url = page_url(*client, kill_uri);
  request.headers = authorization(*client);
  request.timeout = limit;
  results::AnswerBudget held;  // the reply is read whole: it counts like any other
  auto reply = co_await send_checked(client, std::move(request), &held);
  if (!reply) co_return Unexpected(std::move(reply.error()));
  co_return Result<void, DatabendClientError>();
}

Task<Result<QueryResult, DatabendClientError>> databend_query(DatabendClient* client, std::string sql) {
  return databend_query(client, std::move(sql), nullptr);
}

Task<Result<QueryResult, DatabendClientError>> databend_query(DatabendClient* client, std::string sql,
                                                              std::shared_ptr<QueryProgress> progress) {
  if (progress) progress->set({});
  http::Request start;
  start.method = "POST";
  start.url = client->query_url;
  start.headers = authorization(*client);
  start.headers.push_back({"Content-Type", "application/json"});
  start.body = start_body(*client, sql);
  auto first = co_await exchange(client, std::move(start));
  if (!first) co_return Unexpected(std::move(first.error()));
  QueryResponse reply = std::move(*first);

  QueryResult result;
  std::optional<std::vector<Column>> columns;
  std::vector<DataRow> waiting;  // rows that came before the schema
  bool first_reply = true;
  results::AnswerBudget rows_held;  // the rows kept so far
  std::chrono::milliseconds empty_pause{0};
  std::optional<std::pair<QueryState, double>> last_state;  // the state and running time of the last reply
  std::uint32_t idle_pages = 0;
  while (true) {
    const bool had_columns = columns.has_value();
    if (progress && reply.kill_uri) progress->set(*reply.kill_uri);
    take_session(client, reply);
    if (auto failed = reply_failure(reply); !failed) co_return Unexpected(std::move(failed.error()));
    // The server sends an empty schema on the replies before its result is ready: only a
    // schema that names columns is the result's.
    if (!columns && reply.schema && !reply.schema->empty()) columns = schema_to_columns(std::move(*reply.schema));
    if (!result.rows_affected && reply.affect && reply.affect->count) result.rows_affected = reply.affect->count;
    if (first_reply || reply.state == QueryState::Succeeded)
      result.duration_ms = saturated_running_time(reply.stats.running_time_ms);
    first_reply = false;
    const bool empty_page = reply.data.empty();
    if (!rows_held.take(held_bytes(reply.data))) co_return Unexpected(too_large(rows_held));
    if (!columns) {
      for (auto& row : reply.data) waiting.push_back(std::move(row));
    } else {
      if (!waiting.empty()) {
        auto done = convert_rows(result.rows, std::move(waiting), *columns);
        waiting.clear();
        if (!done) co_return Unexpected(std::move(done.error()));
      }
      auto done = convert_rows(result.rows, std::move(reply.data), *columns);
      if (!done) co_return Unexpected(std::move(done.error()));
    }

    const std::pair<QueryState, double> state{reply.state, reply.stats.running_time_ms};
    idle_pages = empty_page && had_columns == columns.has_value() && last_state == state ? idle_pages + 1 : 0;
    last_state = state;
    if (!reply.next_uri) break;
    if (idle_pages >= max_idle_pages) {
      auto refused = http::HttpError::builder(fmt::format(
          "the server sent {} pages in a row without a row or a change of state; the statement was given up", idle_pages));
      refused.with_url(*reply.next_uri);
      co_return Unexpected(DatabendClientError::http(refused));
    }
    const std::string next = std::move(*reply.next_uri);
    const bool completes = reply.final_uri && *reply.final_uri == next;
    // A page without rows (a server still working, or one that answers at once with nothing)
    // is followed after a pause that grows while pages stay empty.
    if (empty_page && !completes) {
      empty_pause = empty_pause.count() == 0 ? first_empty_page_pause : std::min(empty_pause * 2, longest_empty_page_pause);
      co_await client->wait(empty_pause);
    } else {
      empty_pause = std::chrono::milliseconds(0);
    }
    http::Request page;
    page.url = page_url(*client, next);
    page.headers = authorization(*client);
    auto fetched = co_await exchange(client, std::move(page));
    if (!fetched) co_return Unexpected(std::move(fetched.error()));
    reply = std::move(*fetched);
    if (completes) {
      // The completing request: its rows are not part of the result, but a failure it
      // reports still fails the statement.
      take_session(client, reply);
      if (auto failed = reply_failure(reply); !failed) co_return Unexpected(std::move(failed.error()));
      result.duration_ms = saturated_running_time(reply.stats.running_time_ms);
      break;
    }
  }
  // No schema ever came: the rows are still the statement's, as texts.
  if (!waiting.empty()) {
    auto done = convert_rows(result.rows, std::move(waiting), {});
    if (!done) co_return Unexpected(std::move(done.error()));
  }
  if (columns) result.columns = std::move(*columns);
  if (progress) progress->set({});
  co_return result;
}

}  // namespace tessalune::databend

#include "clickhouse/client.hpp"
#include "core/lower_case.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/form_urlencoded.hpp"
#include "core/http_status.hpp"
#include "core/random.hpp"
#include "core/utf8.hpp"
#include "http/url.hpp"
#include "json/value.hpp"
#include "results/limit.hpp"

namespace tessalune::clickhouse {

namespace {

// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text) {
  std::int32_t at = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  while (at < size) {
    UChar32 c = 0;
    U8_NEXT(text.data(), at, size, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Every byte a tab or visible ASCII.
bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// The most bytes of a server's failure text that are kept: an error is read, not stored, and a
// server may send hundreds of megabytes of it.
constexpr std::size_t max_message_kept = 16 * 1024;

// `text` (UTF-8) cut to `max_message_kept` bytes at the start of the character it would
// split, the cut marked: "{kept}… (cut: {kept bytes} of {all bytes} bytes shown)".
std::string kept_message(std::string text) {
  if (text.size() <= max_message_kept) return text;
  std::size_t kept = max_message_kept;
  while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
  const std::size_t all = text.size();
  text.resize(kept);
  text.shrink_to_fit();
  return text + fmt::format("\u2026 (cut: {} of {} bytes shown)", kept, all);
}

ClickHouseError failure_of_status(std::uint16_t status, std::string body) {
  if (auto exception = read_exception(body)) return ClickHouseError::message(kept_message(std::move(*exception)));
  if (body.empty()) return ClickHouseError::message(fmt::format("HTTP Status: {}", core::http_status_text(status)));
  return ClickHouseError::message(
      fmt::format("HTTP Status: {}, Message: {}", core::http_status_text(status), kept_message(std::move(body))));
}

// The refusal of a row whose cells do not match the columns one for one.
std::string ragged_row(std::size_t index, std::size_t cells, std::size_t columns) {
  return fmt::format("row {} has {} cells where the result has {} columns", index + 1, cells, columns);
}

}  // namespace

Result<ClickHouseClient, ClickHouseError> client_new(ClientSettings settings, boost::asio::any_io_executor executor) {
  const bool https = settings.protocol == config::HttpProtocol::https;
  std::string host = settings.host;
  if (!host.empty() && !host.starts_with('[') && host.find(':') != std::string::npos) host = "[" + host + "]";
  auto base = http::written_url(fmt::format("{}://{}:{}", https ? "https" : "http", host, settings.port));
  if (!base) return Unexpected(ClickHouseError{ErrorKind::Url, std::move(base.error())});
  if (!http::is_valid_header_value(settings.user) || !http::is_valid_header_value(settings.password))
    return Unexpected(ClickHouseError{ErrorKind::InvalidHeaderValue, {}});

  http::ClientOptions options;
  options.default_headers = {{"X-ClickHouse-User", settings.user},
                             {"X-ClickHouse-Key", settings.password},
                             {"X-ClickHouse-Format", "JSONCompactStrings"}};
  options.user_agent = "Tessalune";
  // A tunnelled client reaches the server only through its tunnel; a direct one routes as the
  // system's proxy settings say.
  options.use_system_proxy = settings.connector == nullptr;
  options.connector = std::move(settings.connector);
  options.stall_timeout = settings.stall_limit;
  auto http_client = http::Client::create(std::move(executor), std::move(options));
  if (!http_client) return Unexpected(ClickHouseError::http(http_client.error()));

  ClickHouseClient client{
      std::move(*base), std::move(*http_client), core::uuid_v4(), std::nullopt, 600, std::make_shared<core::AsyncMutex>()};
  if (!is_blank(settings.database)) client.database = std::move(settings.database);
  return client;
}

std::string query_url(const ClickHouseClient& client) {
  std::vector<core::FormPair> pairs{{"session_id", client.session_id},
                                    {"session_timeout", std::to_string(client.session_timeout)}};
  if (client.database) pairs.emplace_back("database", *client.database);
  return client.base_url + "?" + core::form_urlencoded_serialize(pairs);
}

Task<Result<QueryResult, ClickHouseError>> clickhouse_query(ClickHouseClient client, std::string sql) {
  return clickhouse_query(std::move(client), std::move(sql), std::string());
}

Task<Result<bool, ClickHouseError>> clickhouse_kill_query(ClickHouseClient client, std::string query_id,
                                                          std::chrono::milliseconds limit) {
  std::string quoted;
  for (char c : query_id) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  http::Request request;
  request.method = "POST";
  request.url = client.base_url;
  request.body = "KILL QUERY WHERE query_id = '" + quoted + "'";
  request.timeout = limit;
  results::AnswerBudget held;  // the reply is read whole: it counts like any other
  request.max_body_bytes = held.room();
  auto reply = co_await client.http.send(std::move(request));
  if (!reply) co_return Unexpected(ClickHouseError::http(reply.error()));
  if (!reply->is_success()) co_return Unexpected(failure_of_status(reply->status, core::decode_utf8_lossy(reply->body)));
  // The answer lists the statements being killed, a line each; none: nothing ran under the id.
  co_return reply->body.find_first_not_of(" \t\r\n") != std::string::npos;
}

Task<Result<QueryResult, ClickHouseError>> clickhouse_query(ClickHouseClient client, std::string sql, std::string query_id) {
  auto session = co_await client.session_lock->lock();
  http::Request request;
  request.method = "POST";
  request.url = query_url(client);
  if (!query_id.empty()) request.url += "&" + core::form_urlencoded_serialize({{"query_id", query_id}});
  request.body = std::move(sql);
  // The body, and the document and rows read from it, are this statement's share of the
  // answer budget while it is read.
  results::AnswerBudget held;
  request.max_body_bytes = held.room();
  auto reply = co_await client.http.send(std::move(request));
  session.unlock();
  if (!reply && reply.error().is_too_large()) co_return Unexpected(ClickHouseError{ErrorKind::AnswerTooLarge, held.failure()});
  if (!reply) co_return Unexpected(ClickHouseError::http(reply.error()));
  // What the body holds, room to grow included.
  const std::size_t body_bytes = reply->body.capacity();
  if (!held.take(body_bytes)) co_return Unexpected(ClickHouseError{ErrorKind::AnswerTooLarge, held.failure()});

  if (!reply->is_success()) co_return Unexpected(failure_of_status(reply->status, core::decode_utf8_lossy(reply->body)));

  const auto content_type = http::find_header(reply->headers, "Content-Type");
  if (!content_type) co_return Unexpected(ClickHouseError{ErrorKind::MissingContentType, {}});
  QueryResult result;
  result.duration_ms = summary_elapsed_ms(reply->headers);
  if (!content_type->starts_with("application/json")) {
    if (content_type->starts_with("text/plain")) co_return result;
    co_return Unexpected(ClickHouseError{ErrorKind::InvalidContentType,
                                         is_visible_ascii(*content_type) ? std::string(*content_type) : std::string()});
  }

  // The rows read count beside the body, which goes once they are read: the reply's whole cost
  // stays within the limit at its peak.
  bool too_large = false;
  auto document = read_query_response(reply->body, &held, &too_large);
  held.release(body_bytes);
  std::string().swap(reply->body);
  if (too_large) co_return Unexpected(ClickHouseError{ErrorKind::AnswerTooLarge, held.failure()});
  if (!document) co_return Unexpected(ClickHouseError::http(http::HttpError::decode(document.error().display(), reply->url)));
  if (document->exception) co_return Unexpected(ClickHouseError::message(kept_message(std::move(*document->exception))));

  std::vector<ColumnConversion> conversions;
  result.columns.reserve(document->meta.size());
  for (auto& meta : document->meta) {
    std::string type = core::lower_case(meta.type);
    conversions.push_back(column_conversion(type));
    result.columns.push_back({std::move(meta.name), std::move(type)});
  }
  // The text cells become typed in place: a row of another width than the columns would
  // misplace its cells, so the reply is refused.
  for (std::size_t r = 0; r < document->data.size(); ++r) {
    auto& row = document->data[r];
    if (row.size() != conversions.size())
      co_return Unexpected(
          ClickHouseError::http(http::HttpError::decode(ragged_row(r, row.size(), conversions.size()), reply->url)));
    for (std::size_t k = 0; k < row.size(); ++k) row[k] = convert_cell(conversions[k], std::get<std::string>(std::move(row[k])));
  }
  result.rows = std::move(document->data);
  co_return result;
}

}  // namespace tessalune::clickhouse

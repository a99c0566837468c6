#include "database/engine_errors.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "http/error.hpp"

namespace tessalune::database {
namespace {

// Fills each "{}" of `pattern` with the next carried text, in order. The texts are values,
// never patterns, so a brace inside them comes out as it is.
std::string render(std::string_view pattern, const std::vector<std::string>& texts) {
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next < texts.size()) out += texts[next];
      ++next;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

template <class Failure, std::size_t N>
std::string render_by_kind(const Failure& failure, const std::array<std::string_view, N>& table) {
  return render(table[static_cast<std::size_t>(failure.kind())], failure.texts());
}

constexpr std::string_view bare = "{}";

}  // namespace

std::string SqliteError::display() const {
  static constexpr std::array<std::string_view, 3> texts{bare, bare, "Mutex error"};
  return render_by_kind(*this, texts);
}

std::string DuckDbError::display() const {
  static constexpr std::array<std::string_view, 2> texts{bare, bare};
  return render_by_kind(*this, texts);
}

RqliteError RqliteError::http(const http::HttpError& error) {
  return RqliteError(RqliteErrorKind::Http, {http::describe_request_failure(error)});
}

std::string RqliteError::display() const {
  static constexpr std::array<std::string_view, 3> texts{"HTTP: {}", "URL error: {}", "Response: {}"};
  return render_by_kind(*this, texts);
}

QuenbaseError QuenbaseError::unknown_status(std::uint8_t byte) {
  return QuenbaseError(QuenbaseErrorKind::UnknownStatus, {std::to_string(byte)});
}
QuenbaseError QuenbaseError::unknown_command(std::uint8_t byte) {
  return QuenbaseError(QuenbaseErrorKind::UnknownCommand, {std::to_string(byte)});
}
QuenbaseError QuenbaseError::unknown_value(std::uint8_t byte) {
  return QuenbaseError(QuenbaseErrorKind::UnknownValue, {std::to_string(byte)});
}
QuenbaseError QuenbaseError::invalid_values_length(std::uint64_t values, std::uint64_t columns) {
  return QuenbaseError(QuenbaseErrorKind::InvalidValuesLength, {std::to_string(values), std::to_string(columns)});
}
QuenbaseError QuenbaseError::unsupported_version(std::uint8_t major, std::uint8_t minor) {
  // The version record in its structural form: Version { major: 1, minor: 2 }.
  return QuenbaseError(QuenbaseErrorKind::UnsupportedVersion, {fmt::format("Version {{ major: {}, minor: {} }}", major, minor)});
}

std::string QuenbaseError::display() const {
  static constexpr std::array<std::string_view, 13> texts{"Async Runtime Error: {}",
                                                          "IO Error: {}",
                                                          "UTF-8 Error: {}",
                                                          "Varint Error",
                                                          "Invalid Argon2 Params",
                                                          "Argon2 Error: {}",
                                                          "Unknown Status: {}",
                                                          "Unknown Command: {}",
                                                          "Unknown Value: {}",
                                                          "Invalid query values length: values {}, columns {}",
                                                          "Unsupported Version: {}",
                                                          "Response: {}",
                                                          "Only UTF-8 'TEXT' value is supported"};
  return render_by_kind(*this, texts);
}

CloudflareError CloudflareError::http(CloudflareApi api, const http::HttpError& error) {
  return CloudflareError(api, CloudflareErrorKind::Http, {http::describe_request_failure(error)});
}
CloudflareError CloudflareError::url(CloudflareApi api, std::string parse_error, std::string url) {
  return CloudflareError(api, CloudflareErrorKind::Url, {std::move(parse_error), std::move(url)});
}
CloudflareError CloudflareError::response(CloudflareApi api, std::string text) {
  return CloudflareError(api, CloudflareErrorKind::Response, {std::move(text)});
}

std::string CloudflareError::display() const {
  static constexpr std::array<std::string_view, 3> texts{"HTTP: {}", "URL error: {}\n'{}'", "Response: {}"};
  if (kind() == CloudflareErrorKind::Response && api_ == CloudflareApi::R2Sql) return render(bare, texts_);
  return render_by_kind(*this, texts);
}

ClickHouseError ClickHouseError::http(const http::HttpError& error) {
  return ClickHouseError(ClickHouseErrorKind::Http, {http::describe_request_failure(error)});
}

std::string ClickHouseError::display() const {
  static constexpr std::array<std::string_view, 6> texts{"HTTP: {}",
                                                         "URL error: {}",
                                                         "Invalid Header Value",
                                                         "Error: {}",
                                                         "HTTP response is missing 'Content-Type' header",
                                                         "Invalid 'Content-Type' header: {}"};
  return render_by_kind(*this, texts);
}

std::string HttpStatusError::display() const {
  if (body.empty()) return fmt::format("HTTP Status: {}", core::http_status_text(status));
  return fmt::format("HTTP Status: {}, Body: {}", core::http_status_text(status), body);
}

DatabendClientError DatabendClientError::http(const http::HttpError& error) {
  return DatabendClientError(DatabendErrorKind::Http, {http::describe_request_failure(error)});
}
DatabendClientError DatabendClientError::status(HttpStatusError status) {
  return DatabendClientError(DatabendErrorKind::Status, {status.display()});
}
DatabendClientError DatabendClientError::server(std::int64_t code, std::string message, std::optional<std::string> detail) {
  std::vector<std::string> texts{std::to_string(code), std::move(message)};
  // An empty detail reads as no detail at all.
  if (detail && !detail->empty()) texts.push_back(std::move(*detail));
  return DatabendClientError(DatabendErrorKind::Server, std::move(texts));
}

std::string DatabendClientError::display() const {
  static constexpr std::array<std::string_view, 7> texts{
      "HTTP: {}",        "URL error: {}",  bare, "Code: {}, Message: {}, Detail: {}", "Parse int: {}",
      "Parse float: {}", "Parse bytes: {}"};
  if (kind() == DatabendErrorKind::Server && texts_.size() < 3) return render("Code: {}, Message: {}", texts_);
  return render_by_kind(*this, texts);
}

std::string BigQueryError::display() const {
  static constexpr std::array<std::string_view, 6> texts{
      "Auth error: {}",
      "Client error: {}",
      bare,
      "Missing 'project_id': Please provide a 'Project ID' in the connection options, or ensure your "
      "JSON Key file contains a 'project_id' field",
      "JSON Key file is required for authentication",
      "Query job not completed or timeout"};
  return render_by_kind(*this, texts);
}

TrinoError TrinoError::http(const http::HttpError& error) {
  return TrinoError(TrinoErrorKind::Http, {http::describe_request_failure(error)});
}
TrinoError TrinoError::status(HttpStatusError status) { return TrinoError(TrinoErrorKind::Status, {status.display()}); }
TrinoError TrinoError::retries_exhausted(std::uint32_t retries, std::uint16_t last_status) {
  return TrinoError(TrinoErrorKind::RetriesExhausted, {std::to_string(retries), core::http_status_text(last_status)});
}
TrinoError TrinoError::query_failed(std::string first, std::string second, std::string third) {
  return TrinoError(TrinoErrorKind::QueryFailed, {std::move(first), std::move(second), std::move(third)});
}

std::string TrinoError::display() const {
  static constexpr std::array<std::string_view, 7> texts{
      "HTTP: {}",    "URL error: {}",          "Invalid header value: {}", bare, "Request failed after {} retries. Status: {}",
      "{}: {} ({})", "Base64 decode error: {}"};
  return render_by_kind(*this, texts);
}

DatabricksError DatabricksError::http(const http::HttpError& error) {
  return DatabricksError(DatabricksErrorKind::Http, {http::describe_request_failure(error)});
}
DatabricksError DatabricksError::status(std::int32_t code, std::string message) {
  return DatabricksError(DatabricksErrorKind::Status, {std::to_string(code), std::move(message)});
}

std::string DatabricksError::display() const {
  static constexpr std::array<std::string_view, 10> texts{"Thrift protocol error: {}",
                                                          "HTTP error: {}",
                                                          "HTTP error: {}",
                                                          "IO error: {}",
                                                          "Status error: {} {}",
                                                          "Unsupported result format: {}",
                                                          "Invalid session state: {}",
                                                          "Operation failed: {}",
                                                          "Schema mismatch: expected {}, got {}",
                                                          "Serialization error: {}"};
  return render_by_kind(*this, texts);
}

}  // namespace tessalune::database

/*
 * Builds the failures of the HTTP-based engine clients and renders them as the text a user reads.
 * The factories turn the varying parts into strings, in the order the placeholders take them. Each
 * display() passes the failure and a table of templates to render_failure, so a table must follow
 * the order of its kind enumeration in the header. Two kinds of failure have a second form, and
 * there display() picks the template itself before it reaches the table.
 */
#include "database/engine_errors.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "http/error.hpp"

namespace tessalune::database {
namespace {

using core::render_failure;
// For failures whose stored text is already the whole message, with no prefix to add.
constexpr std::string_view bare = core::bare_failure;

}  // namespace

RqliteError RqliteError::http(const http::HttpError& error) {
  return RqliteError(RqliteErrorKind::Http, {http::describe_request_failure(error)});
}

// A Response holding "no such table" reads "Response: no such table".
std::string RqliteError::display() const {
  static constexpr std::array<std::string_view, 3> texts{"HTTP: {}", "URL error: {}", "Response: {}"};
  return render_failure(*this, texts);
}

// The api is kept with the failure because display() words a Response differently for R2 SQL.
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
  // The URL entry takes two texts and puts the second, the URL, in quotes on a line of its own.
  static constexpr std::array<std::string_view, 3> texts{"HTTP: {}", "URL error: {}\n'{}'", "Response: {}"};
  // Both conditions matter: R2 SQL's Http and Url failures still get their prefixes from the
  // table. A reply "bad column" shows as "Response: bad column" for D1 and as "bad column" for R2
  // SQL.
  if (kind() == CloudflareErrorKind::Response && api_ == CloudflareApi::R2Sql) return render_failure(bare, texts_);
  return render_failure(*this, texts);
}

ClickHouseError ClickHouseError::http(const http::HttpError& error) {
  return ClickHouseError(ClickHouseErrorKind::Http, {http::describe_request_failure(error)});
}

std::string ClickHouseError::display() const {
  // The third and fifth entries have no placeholder, so those kinds need no texts.
  static constexpr std::array<std::string_view, 6> texts{"HTTP: {}",
                                                         "URL error: {}",
                                                         "Invalid Header Value",
                                                         "Error: {}",
                                                         "HTTP response is missing 'Content-Type' header",
                                                         "Invalid 'Content-Type' header: {}"};
  return render_failure(*this, texts);
}

DatabendClientError DatabendClientError::http(const http::HttpError& error) {
  return DatabendClientError(DatabendErrorKind::Http, {http::describe_request_failure(error)});
}
DatabendClientError DatabendClientError::status(HttpStatusError status) {
  // The status is rendered here, which is why its entry in display()'s table is the bare one; a
  // prefix there would be added to a finished message.
  return DatabendClientError(DatabendErrorKind::Status, {status.display()});
}
DatabendClientError DatabendClientError::server(std::int64_t code, std::string message, std::optional<std::string> detail) {
  // The number of texts is what later tells display() whether there was a detail: two without,
  // three with.
  std::vector<std::string> texts{std::to_string(code), std::move(message)};
  // An empty detail reads as no detail at all.
  if (detail && !detail->empty()) texts.push_back(std::move(*detail));
  return DatabendClientError(DatabendErrorKind::Server, std::move(texts));
}

std::string DatabendClientError::display() const {
  static constexpr std::array<std::string_view, 8> texts{"HTTP: {}",
                                                         "URL error: {}",
                                                         bare,
                                                         "Code: {}, Message: {}, Detail: {}",
                                                         "Parse int: {}",
                                                         "Parse float: {}",
                                                         "Parse bytes: {}",
                                                         "Query failed: the server reported no error"};
  // Two texts cannot fill the table's three placeholders, so the shorter template is used. Code 7
  // with message "x" and no detail gives "Code: 7, Message: x".
  if (kind() == DatabendErrorKind::Server && texts_.size() < 3) return render_failure("Code: {}, Message: {}", texts_);
  return render_failure(*this, texts);
}

std::string BigQueryError::display() const {
  // The 'project_id' message is two adjacent literals that join into one entry. A comma between
  // them would make seven entries for six kinds.
  static constexpr std::array<std::string_view, 6> texts{
      "Auth error: {}",
      "Client error: {}",
      bare,
      "Missing 'project_id': Please provide a 'Project ID' in the connection options, or ensure your "
      "JSON Key file contains a 'project_id' field",
      "JSON Key file is required for authentication",
      "Query job not completed or timeout"};
  return render_failure(*this, texts);
}

DatabricksError DatabricksError::http(const http::HttpError& error) {
  return DatabricksError(DatabricksErrorKind::Http, {http::describe_request_failure(error)});
}
// Code and message stay separate texts for the template's two placeholders: 3 and "disk full" give
// "Status error: 3 disk full".
DatabricksError DatabricksError::status(std::int32_t code, std::string message) {
  return DatabricksError(DatabricksErrorKind::Status, {std::to_string(code), std::move(message)});
}

std::string DatabricksError::display() const {
  // Http and HttpText read the same but are separate kinds, so both entries are needed; dropping
  // one would shift every later kind to the wrong template.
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
  return render_failure(*this, texts);
}

}  // namespace tessalune::database

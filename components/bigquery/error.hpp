#pragma once
// The BigQuery client's error. Variants in order, with the texts the user reads:
//
// | variant          | text                                                                   |
// |------------------|------------------------------------------------------------------------|
// | Auth             | "Auth error: {}" (the key or token source could not be set up)         |
// | Client           | "Client error: {}" (the REST client could not be set up)               |
// | Api              | "{}" (a request failed: token, connection, the service, a bad reply)   |
// | MissingProjectId | "Missing 'project_id': Please provide a 'Project ID' in the connection |
// |                  | options, or ensure your JSON Key file contains a 'project_id' field"   |
// | JsonKeyRequired  | "JSON Key file is required for authentication"                         |
// | JobNotCompleted  | "Query job not completed or timeout"                                   |
// | AnswerTooLarge   | "{}" (the answer memory limit's own text)                              |
//
// No text ever carries the key, an assertion or an access token.
#include <cstdint>
#include <string>
#include <vector>

namespace tessalune::bigquery {

enum class BigQueryErrorKind : std::uint8_t {
  Auth,
  Client,
  Api,
  MissingProjectId,
  JsonKeyRequired,
  JobNotCompleted,
  AnswerTooLarge
};

class BigQueryError {
 public:
  explicit BigQueryError(BigQueryErrorKind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  [[nodiscard]] static BigQueryError auth(std::string text) { return BigQueryError(BigQueryErrorKind::Auth, std::move(text)); }
  [[nodiscard]] static BigQueryError client(std::string text) {
    return BigQueryError(BigQueryErrorKind::Client, std::move(text));
  }
  [[nodiscard]] static BigQueryError api(std::string text) { return BigQueryError(BigQueryErrorKind::Api, std::move(text)); }
  [[nodiscard]] BigQueryErrorKind kind() const noexcept { return kind_; }
  // The library's text of Auth, Client, Api and AnswerTooLarge; empty for the others.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string display() const;

 private:
  BigQueryErrorKind kind_;
  std::string text_;
};

}  // namespace tessalune::bigquery

#pragma once
// How every operation of the Databricks client fails. The user reads `display()`:
//
// | kind                    | display                                   |
// |-------------------------|-------------------------------------------|
// | Thrift                  | "Thrift protocol error: {message}"        |
// | Http                    | "HTTP error: {the HTTP client's failure}" |
// | HttpMessage             | "HTTP error: {message}"                   |
// | Status                  | "Status error: {code} {message}"          |
// | UnsupportedResultFormat | "Unsupported result format: {message}"    |
// | InvalidSessionState     | "Invalid session state: {message}"        |
// | OperationFailed         | "Operation failed: {message}"             |
// | AnswerTooLarge          | "{message}" (the answer limit's own text) |
//
// The HTTP client's failure is rendered when it happens (kind, cause and URL, never a token).
#include <cstdint>
#include <string>
#include <utility>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::databricks {

enum class DatabricksErrorKind : std::uint8_t {
  Thrift,
  Http,
  HttpMessage,
  Status,
  UnsupportedResultFormat,
  InvalidSessionState,
  OperationFailed,
  AnswerTooLarge
};

class DatabricksError {
 public:
  DatabricksError(DatabricksErrorKind kind, std::string message, std::int32_t code = 0)
      : kind_(kind), message_(std::move(message)), code_(code) {}

  [[nodiscard]] static DatabricksError thrift(std::string message) { return {DatabricksErrorKind::Thrift, std::move(message)}; }
  [[nodiscard]] static DatabricksError http(const http::HttpError& error);
  [[nodiscard]] static DatabricksError http_message(std::string message) {
    return {DatabricksErrorKind::HttpMessage, std::move(message)};
  }
  [[nodiscard]] static DatabricksError status(std::int32_t code, std::string message) {
    return {DatabricksErrorKind::Status, std::move(message), code};
  }
  [[nodiscard]] static DatabricksError unsupported_result_format(std::string message) {
    return {DatabricksErrorKind::UnsupportedResultFormat, std::move(message)};
  }
  [[nodiscard]] static DatabricksError invalid_session_state(std::string message) {
    return {DatabricksErrorKind::InvalidSessionState, std::move(message)};
  }
  [[nodiscard]] static DatabricksError operation_failed(std::string message) {
    return {DatabricksErrorKind::OperationFailed, std::move(message)};
  }

  [[nodiscard]] DatabricksErrorKind kind() const noexcept { return kind_; }
  // The carried text: the message, or the rendered HTTP client failure.
  [[nodiscard]] const std::string& text() const noexcept { return message_; }
  // The status code of a Status failure; 0 otherwise.
  [[nodiscard]] std::int32_t code() const noexcept { return code_; }
  [[nodiscard]] std::string display() const;

 private:
  DatabricksErrorKind kind_;
  std::string message_;
  std::int32_t code_;
};

}  // namespace tessalune::databricks

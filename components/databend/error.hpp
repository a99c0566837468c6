#pragma once
// The failures of the Databend client, in its own words. The engine layer shows `display()`
// unchanged inside its Databend error.
//
// | kind       | carries                      | display                                              |
// |------------|------------------------------|------------------------------------------------------|
// | Http       | the rendered HTTP failure    | "HTTP: {}"                                           |
// | Url        | the URL parser's text        | "URL error: {}"                                      |
// | Status     | status and body              | "HTTP Status: {status}[, Body: {body}]"              |
// | Api        | code, message, detail        | "Code: {}, Message: {}[, Detail: {}]" (detail shown when not empty) |
// | ParseInt   | the integer parser's text    | "Parse int: {}"                                      |
// | ParseFloat | the float parser's text      | "Parse float: {}"                                    |
// | ParseBytes | the hex decoder's text       | "Parse bytes: {}"                                    |
// | Failed     | nothing                      | "Query failed: the server reported no error"         |
// | AnswerTooLarge | the answer limit's text  | the text as it is                                    |
//
// Failed stands for a reply whose state is "Failed" without an error member: the statement
// did not succeed, so its partial rows are not answered as a result.
#include <cstdint>
#include <optional>
#include <string>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::databend {

enum class ErrorKind : std::uint8_t { Http, Url, Status, Api, ParseInt, ParseFloat, ParseBytes, Failed, AnswerTooLarge };

class DatabendClientError {
 public:
  DatabendClientError(ErrorKind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  [[nodiscard]] static DatabendClientError http(const http::HttpError& error);
  // A reply outside 2xx: its status and its body, lossily decoded.
  [[nodiscard]] static DatabendClientError status_reply(std::uint16_t status, std::string body) {
    DatabendClientError out(ErrorKind::Status, std::move(body));
    out.status_ = status;
    return out;
  }
  [[nodiscard]] static DatabendClientError api(std::int32_t code, std::string message, std::optional<std::string> detail) {
    DatabendClientError out(ErrorKind::Api, std::move(message));
    out.code_ = code;
    out.detail_ = std::move(detail);
    return out;
  }
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  // Http, Url, Parse*: the cause; Status: the body; Api: the message.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string display() const;

 private:
  ErrorKind kind_;
  std::string text_;
  std::uint16_t status_ = 0;           // Status
  std::int32_t code_ = 0;              // Api
  std::optional<std::string> detail_;  // Api
};

}  // namespace tessalune::databend

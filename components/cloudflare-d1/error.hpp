#pragma once
// The failures of the Cloudflare D1 client, in three kinds with one text each:
//
// | kind    | text                  | raised when                                              |
// |---------|-----------------------|----------------------------------------------------------|
// | Http    | "HTTP: {}"            | sending, reading a body, or a body that is not the       |
// |         |                       | expected JSON document (decode kind)                     |
// | Url     | "URL error: {}\n'{}'" | the endpoint does not parse: the parser's words, then the |
// |         |                       | URL text with any user-info removed                      |
// | Message | "Response: {}"        | an error reply, no results, a cell that does not convert |
// | AnswerTooLarge | the text       | a reply past the answer memory limit (its own text)      |
#include <cstdint>
#include <string>
#include <utility>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::cloudflare_d1 {

enum class D1ErrorKind : std::uint8_t { Http, Url, Message, AnswerTooLarge };

class D1Error {
 public:
  D1Error(D1ErrorKind kind, std::string text, std::string url = {}) : kind_(kind), text_(std::move(text)), url_(std::move(url)) {}

  [[nodiscard]] static D1Error http(const http::HttpError& error);
  [[nodiscard]] static D1Error message(std::string text) { return {D1ErrorKind::Message, std::move(text)}; }
  [[nodiscard]] D1ErrorKind kind() const noexcept { return kind_; }
  // Http, Message: the sentence's value; Url: the parser's words.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  // Url only: the text that did not parse, user-info removed.
  [[nodiscard]] const std::string& url() const noexcept { return url_; }
  [[nodiscard]] std::string display() const;

 private:
  D1ErrorKind kind_;
  std::string text_;
  std::string url_;
};

}  // namespace tessalune::cloudflare_d1

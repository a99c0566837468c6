#pragma once
// The failures of the rqlite client, in three kinds with one text each:
//
// | kind    | text              | raised when                                                    |
// |---------|-------------------|----------------------------------------------------------------|
// | Http    | "HTTP: {}"        | building the HTTP client, sending, reading a body, or a 2xx   |
// |         |                   | body that is not the expected JSON document (decode kind)      |
// | Url     | "URL error: {}"   | an endpoint text does not parse (the parser's words only)      |
// | Message | "Response: {}"    | a status outside 2xx, no results, a statement's error, a cell  |
// | AnswerTooLarge | the text      | a reply past the answer memory limit (the limit's own text)    |
//
// No text ever holds the connection's user name or password: they travel only in the
// Authorization header, and HTTP failures name the URL with its user-info removed.
#include <cstdint>
#include <string>
#include <utility>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::rqlite {

enum class RqliteErrorKind : std::uint8_t { Http, Url, Message, AnswerTooLarge };

class RqliteError {
 public:
  RqliteError(RqliteErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  [[nodiscard]] static RqliteError http(const http::HttpError& error);
  [[nodiscard]] static RqliteError url(std::string parser_text) { return {RqliteErrorKind::Url, std::move(parser_text)}; }
  [[nodiscard]] static RqliteError message(std::string text) { return {RqliteErrorKind::Message, std::move(text)}; }
  [[nodiscard]] RqliteErrorKind kind() const noexcept { return kind_; }
  // What fills the kind's sentence.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string display() const;

 private:
  RqliteErrorKind kind_;
  std::string text_;
};

}  // namespace tessalune::rqlite

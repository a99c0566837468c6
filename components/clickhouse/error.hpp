#pragma once
// The failures of the ClickHouse client, in its own words. The engine layer shows `display()`
// unchanged inside its ClickHouse error.
//
// | kind               | carries                   | display                                           |
// |--------------------|---------------------------|---------------------------------------------------|
// | Http               | the rendered HTTP failure | "HTTP: {}"                                        |
// | Url                | the URL parser's text     | "URL error: {}"                                   |
// | InvalidHeaderValue | nothing                   | "Invalid Header Value"                            |
// | Message            | a server text             | "Error: {}"                                       |
// | MissingContentType | nothing                   | "HTTP response is missing 'Content-Type' header"  |
// | InvalidContentType | the received type         | "Invalid 'Content-Type' header: {}"               |
// | AnswerTooLarge     | the answer limit's text   | the text as it is                                 |
#include <cstdint>
#include <string>
#include <utility>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::clickhouse {

enum class ErrorKind : std::uint8_t {
  Http,
  Url,
  InvalidHeaderValue,
  Message,
  MissingContentType,
  InvalidContentType,
  AnswerTooLarge  // the reply outgrew the answer memory limit (results/limit.hpp)
};

class ClickHouseError {
 public:
  ClickHouseError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  [[nodiscard]] static ClickHouseError http(const http::HttpError& error);
  [[nodiscard]] static ClickHouseError message(std::string text) { return {ErrorKind::Message, std::move(text)}; }
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  // What fills the sentence; empty for the kinds that carry nothing.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string display() const;

 private:
  ErrorKind kind_;
  std::string text_;
};

}  // namespace tessalune::clickhouse

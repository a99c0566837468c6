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

struct ClickHouseError {
  ErrorKind kind = ErrorKind::Message;
  std::string text;  // what fills the sentence; empty for the kinds that carry nothing

  [[nodiscard]] static ClickHouseError http(const http::HttpError& error);
  [[nodiscard]] static ClickHouseError message(std::string text) { return {ErrorKind::Message, std::move(text)}; }
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::clickhouse

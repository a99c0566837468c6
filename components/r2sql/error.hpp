#pragma once
// The failures of the R2 SQL client, in three kinds:
//
// | kind    | text                  | raised when                                                 |
// |---------|-----------------------|-------------------------------------------------------------|
// | Http    | "HTTP: {}"            | sending, reading a body, a body that is not the document    |
// | Url     | "URL error: {}\n'{}'" | the endpoint does not parse: the parser's words, the URL    |
// | Message | "{}"                  | a status outside 2xx ("{status}:\n" and one line per listed |
// |         |                       | error, or "{status}: {body}"), a missing column, read-only  |
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::r2sql {

enum class R2SqlErrorKind : std::uint8_t { Http, Url, Message };

class R2SqlError {
 public:
  R2SqlError(R2SqlErrorKind kind, std::vector<std::string> texts) : kind_(kind), texts_(std::move(texts)) {}
  [[nodiscard]] static R2SqlError http(const http::HttpError& error);
  [[nodiscard]] static R2SqlError url(std::string parse_error, std::string url);
  [[nodiscard]] static R2SqlError message(std::string text);
  [[nodiscard]] R2SqlErrorKind kind() const noexcept { return kind_; }
  // Http: the rendered failure; Url: the parser's text, then the URL; Message: the text.
  [[nodiscard]] const std::vector<std::string>& texts() const noexcept { return texts_; }
  [[nodiscard]] std::string display() const;

 private:
  R2SqlErrorKind kind_;
  std::vector<std::string> texts_;
};

// "R2 SQL is read-only.": what execute, transaction and batch insert answer, unsent.
[[nodiscard]] R2SqlError r2sql_read_only_error();

}  // namespace tessalune::r2sql

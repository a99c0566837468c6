#pragma once
// The failures of the Workers Analytics Engine client, in three kinds:
//
// | kind     | text                  | raised when                                              |
// |----------|-----------------------|----------------------------------------------------------|
// | Http     | "HTTP: {}"            | sending, reading a body, a body that is not the document |
// | Url      | "URL error: {}\n'{}'" | the endpoint does not parse: the parser's words, the URL |
// | Response | "Response: {}"        | a status outside 2xx ("HTTP Status: {status}, {body}"), a |
// |          |                       | cell that does not convert, the read-only refusal        |
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::workers_analytics_engine {

enum class WorkersAnalyticsEngineErrorKind : std::uint8_t { Http, Url, Response };

class WorkersAnalyticsEngineError {
 public:
  WorkersAnalyticsEngineError(WorkersAnalyticsEngineErrorKind kind, std::vector<std::string> texts)
      : kind_(kind), texts_(std::move(texts)) {}
  [[nodiscard]] static WorkersAnalyticsEngineError http(const http::HttpError& error);
  [[nodiscard]] static WorkersAnalyticsEngineError url(std::string parse_error, std::string url);
  [[nodiscard]] static WorkersAnalyticsEngineError response(std::string text);
  [[nodiscard]] WorkersAnalyticsEngineErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::vector<std::string>& texts() const noexcept { return texts_; }
  [[nodiscard]] std::string display() const;

 private:
  WorkersAnalyticsEngineErrorKind kind_;
  std::vector<std::string> texts_;
};

// "Workers Analytics Engine is read-only.", shown as a Response error.
[[nodiscard]] WorkersAnalyticsEngineError wae_read_only_error();

}  // namespace tessalune::workers_analytics_engine

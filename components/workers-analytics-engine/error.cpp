/*
 * Builds the client's errors and renders them for display. The factories store a kind with its
 * texts in a fixed order, and display() reads them back by position, so both sides must agree on
 * that order: for Url, the parser's complaint first and the URL second.
 */
#include "workers-analytics-engine/error.hpp"

#include "http/error.hpp"

namespace tessalune::workers_analytics_engine {

WorkersAnalyticsEngineError WorkersAnalyticsEngineError::http(const http::HttpError& error) {
  return {WorkersAnalyticsEngineErrorKind::Http, {http::http_error_text(error)}};
}
WorkersAnalyticsEngineError WorkersAnalyticsEngineError::url(std::string parse_error, std::string url) {
  return {WorkersAnalyticsEngineErrorKind::Url, {std::move(parse_error), std::move(url)}};
}
WorkersAnalyticsEngineError WorkersAnalyticsEngineError::response(std::string text) {
  return {WorkersAnalyticsEngineErrorKind::Response, {std::move(text)}};
}

std::string WorkersAnalyticsEngineError::display() const {
  // The public constructor takes any number of texts, so a missing one reads as empty: a Url error
  // holding only "bad" ends in a pair of empty quotes. The static string gives the returned
  // reference something that outlives the call.
  const auto at = [&](std::size_t i) -> const std::string& {
    static const std::string none;
    return i < texts_.size() ? texts_[i] : none;
  };
  switch (kind_) {
    case WorkersAnalyticsEngineErrorKind::Http: return "HTTP: " + at(0);
    case WorkersAnalyticsEngineErrorKind::Url: return "URL error: " + at(0) + "\n'" + at(1) + "'";
    case WorkersAnalyticsEngineErrorKind::Response: break;
  }
  return "Response: " + at(0);
}

WorkersAnalyticsEngineError wae_read_only_error() {
  return WorkersAnalyticsEngineError::response("Workers Analytics Engine is read-only.");
}

}  // namespace tessalune::workers_analytics_engine

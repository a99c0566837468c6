/*
 * Three factories pair a kind with its raw texts, and display() adds the fixed wording around them
 * only when asked.
 */
#include "r2sql/error.hpp"

#include "http/error.hpp"

namespace tessalune::r2sql {

// Rendered to text here, so the error keeps no reference to the HttpError.
R2SqlError R2SqlError::http(const http::HttpError& error) { return {R2SqlErrorKind::Http, {http::http_error_text(error)}}; }
R2SqlError R2SqlError::url(std::string parse_error, std::string url) {
  return {R2SqlErrorKind::Url, {std::move(parse_error), std::move(url)}};
}
R2SqlError R2SqlError::message(std::string text) { return {R2SqlErrorKind::Message, {std::move(text)}}; }

std::string R2SqlError::display() const {
  const auto at = [&](std::size_t i) -> const std::string& {
    // The public constructor takes any number of texts, so a missing one reads as empty; being
    // static, it outlives the returned reference.
    static const std::string none;
    return i < texts_.size() ? texts_[i] : none;
  };
  switch (kind_) {
    case R2SqlErrorKind::Http: return "HTTP: " + at(0);
    case R2SqlErrorKind::Url: return "URL error: " + at(0) + "\n'" + at(1) + "'";
    case R2SqlErrorKind::Message: break;
  }
  return at(0);
}

R2SqlError r2sql_read_only_error() { return R2SqlError::message("R2 SQL is read-only."); }

}  // namespace tessalune::r2sql

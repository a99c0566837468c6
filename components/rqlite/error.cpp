/*
 * Gives each rqlite failure its display text: HTTP failures are described when the error is built,
 * and display() later adds the kind's prefix, or none for an over-limit answer.
 */
#include "rqlite/error.hpp"

#include "http/error.hpp"

namespace tessalune::rqlite {

RqliteError RqliteError::http(const http::HttpError& error) {
  return {RqliteErrorKind::Http, http::describe_request_failure(error)};
}

std::string RqliteError::display() const {
  switch (kind_) {
    case RqliteErrorKind::Http: return "HTTP: " + text_;
    case RqliteErrorKind::Url: return "URL error: " + text_;
    case RqliteErrorKind::Message: break;
    case RqliteErrorKind::AnswerTooLarge: return text_;
  }
  return "Response: " + text_;
}

}  // namespace tessalune::rqlite

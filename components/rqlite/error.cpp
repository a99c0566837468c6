#include "rqlite/error.hpp"

#include "http/error.hpp"

namespace tessalune::rqlite {

RqliteError RqliteError::http(const http::HttpError& error) {
  return {RqliteErrorKind::Http, http::describe_request_failure(error)};
}

std::string RqliteError::display() const {
  switch (kind) {
    case RqliteErrorKind::Http: return "HTTP: " + text;
    case RqliteErrorKind::Url: return "URL error: " + text;
    case RqliteErrorKind::Message: break;
    case RqliteErrorKind::AnswerTooLarge: return text;
  }
  return "Response: " + text;
}

}  // namespace tessalune::rqlite

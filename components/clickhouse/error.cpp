/*
 * Turns a failed HTTP request into a client error and renders each error kind as its display text,
 * using the stored text only for the kinds whose wording has room for it.
 */
#include "clickhouse/error.hpp"

#include <array>
#include <string_view>

#include "http/error.hpp"

namespace tessalune::clickhouse {

ClickHouseError ClickHouseError::http(const http::HttpError& error) {
  return {ErrorKind::Http, http::describe_request_failure(error)};
}

std::string ClickHouseError::display() const {
  switch (kind_) {
    case ErrorKind::Http: return "HTTP: " + text_;
    case ErrorKind::Url: return "URL error: " + text_;
    case ErrorKind::InvalidHeaderValue: return "Invalid Header Value";
    case ErrorKind::Message: return "Error: " + text_;
    case ErrorKind::MissingContentType: return "HTTP response is missing 'Content-Type' header";
    case ErrorKind::InvalidContentType: return "Invalid 'Content-Type' header: " + text_;
    case ErrorKind::AnswerTooLarge: return text_;
  }
  // Reached only when kind_ holds a value outside the enumerators, since each case above returns.
  return text_;
}

}  // namespace tessalune::clickhouse

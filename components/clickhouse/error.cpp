#include "clickhouse/error.hpp"

#include <array>
#include <string_view>

#include "http/error.hpp"

namespace tessalune::clickhouse {

ClickHouseError ClickHouseError::http(const http::HttpError& error) {
  return {ErrorKind::Http, http::describe_request_failure(error)};
}

std::string ClickHouseError::display() const {
  switch (kind) {
    case ErrorKind::Http: return "HTTP: " + text;
    case ErrorKind::Url: return "URL error: " + text;
    case ErrorKind::InvalidHeaderValue: return "Invalid Header Value";
    case ErrorKind::Message: return "Error: " + text;
    case ErrorKind::MissingContentType: return "HTTP response is missing 'Content-Type' header";
    case ErrorKind::InvalidContentType: return "Invalid 'Content-Type' header: " + text;
    case ErrorKind::AnswerTooLarge: return text;
  }
  return text;
}

}  // namespace tessalune::clickhouse

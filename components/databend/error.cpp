#include "databend/error.hpp"

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "http/error.hpp"

namespace tessalune::databend {

DatabendClientError DatabendClientError::http(const http::HttpError& error) {
  return {ErrorKind::Http, http::describe_request_failure(error)};
}

std::string DatabendClientError::display() const {
  switch (kind) {
    case ErrorKind::Http: return "HTTP: " + text;
    case ErrorKind::Url: return "URL error: " + text;
    case ErrorKind::Status:
      if (text.empty()) return fmt::format("HTTP Status: {}", core::http_status_text(status));
      return fmt::format("HTTP Status: {}, Body: {}", core::http_status_text(status), text);
    case ErrorKind::Api:
      if (detail && !detail->empty()) return fmt::format("Code: {}, Message: {}, Detail: {}", code, text, *detail);
      return fmt::format("Code: {}, Message: {}", code, text);
    case ErrorKind::ParseInt: return "Parse int: " + text;
    case ErrorKind::ParseFloat: return "Parse float: " + text;
    case ErrorKind::ParseBytes: return "Parse bytes: " + text;
    case ErrorKind::Failed: return "Query failed: the server reported no error";
    case ErrorKind::AnswerTooLarge: return text;
  }
  return text;
}

}  // namespace tessalune::databend

/*
 * Turns a failed statement into the one line shown to the user. The kind picks the prefix and
 * decides which of the stored fields are read.
 */
#include "databend/error.hpp"

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "http/error.hpp"

namespace tessalune::databend {

DatabendClientError DatabendClientError::http(const http::HttpError& error) {
  return {ErrorKind::Http, http::describe_request_failure(error)};
}

std::string DatabendClientError::display() const {
  switch (kind_) {
    case ErrorKind::Http: return "HTTP: " + text_;
    case ErrorKind::Url: return "URL error: " + text_;
    case ErrorKind::Status:
      // An empty body leaves out the "Body" part, so a bare 401 reads "HTTP Status: 401
      // Unauthorized".
      if (text_.empty()) return fmt::format("HTTP Status: {}", core::http_status_text(status_));
      return fmt::format("HTTP Status: {}, Body: {}", core::http_status_text(status_), text_);
    case ErrorKind::Api:
      // A detail that is present but empty counts as none.
      if (detail_ && !detail_->empty()) return fmt::format("Code: {}, Message: {}, Detail: {}", code_, text_, *detail_);
      return fmt::format("Code: {}, Message: {}", code_, text_);
    case ErrorKind::ParseInt: return "Parse int: " + text_;
    case ErrorKind::ParseFloat: return "Parse float: " + text_;
    case ErrorKind::ParseBytes: return "Parse bytes: " + text_;
    case ErrorKind::Failed: return "Query failed: the server reported no error";
    case ErrorKind::AnswerTooLarge: return text_;
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return text_;
}

}  // namespace tessalune::databend

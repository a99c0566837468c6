/*
 * Turns failures into the text the user reads. An HTTP client error becomes a plain string on
 * creation, and display() later puts the prefix of its kind in front.
 */
#include "databricks/error.hpp"

#include "http/error.hpp"

namespace tessalune::databricks {

DatabricksError DatabricksError::http(const http::HttpError& error) {
  return {DatabricksErrorKind::Http, http::http_error_text(error)};
}

std::string DatabricksError::display() const {
  switch (kind_) {
    case DatabricksErrorKind::Thrift: return "Thrift protocol error: " + message_;
    case DatabricksErrorKind::Http:
    case DatabricksErrorKind::HttpMessage: return "HTTP error: " + message_;
    case DatabricksErrorKind::Status: return "Status error: " + std::to_string(code_) + " " + message_;
    case DatabricksErrorKind::UnsupportedResultFormat: return "Unsupported result format: " + message_;
    case DatabricksErrorKind::InvalidSessionState: return "Invalid session state: " + message_;
    case DatabricksErrorKind::OperationFailed: return "Operation failed: " + message_;
    case DatabricksErrorKind::AnswerTooLarge: return message_;
  }
  // Each enumerator returns above, so this line serves only a value outside the enumeration.
  return message_;
}

}  // namespace tessalune::databricks

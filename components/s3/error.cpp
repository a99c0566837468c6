#include "s3/error.hpp"

#include <fmt/format.h>

#include "http/error.hpp"

namespace tessalune::s3 {

namespace {

// A text as a quoted debug string: quotes and backslashes escaped, controls as \n, \t, \u{..}.
// (Not `quoted`: for a std::string argument, argument-dependent lookup would prefer std::quoted
// wherever <iomanip> is seen, as <filesystem> brings it.)
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

constexpr const char* kind_name(S3ErrorKind kind) {
  switch (kind) {
    case S3ErrorKind::Construction: return "ConstructionFailure";
    case S3ErrorKind::Timeout: return "TimeoutError";
    case S3ErrorKind::Dispatch: return "DispatchFailure";
    case S3ErrorKind::Response: return "ResponseError";
    case S3ErrorKind::Service: return "ServiceError";
    case S3ErrorKind::Stream: return "StreamError";
    case S3ErrorKind::File: return "FileError";
    case S3ErrorKind::Cancelled: return "Cancelled";
  }
  return "Error";
}

}  // namespace

S3Error S3Error::service(std::uint16_t status, std::string code, std::string message, std::string request_id) {
  S3Error e(S3ErrorKind::Service, status, {});
  e.code_ = std::move(code);
  e.message_ = std::move(message);
  e.request_id_ = std::move(request_id);
  return e;
}

S3Error S3Error::from_http(const http::HttpError& error) {
  const S3ErrorKind kind = error.is_timeout()                         ? S3ErrorKind::Timeout
                           : error.kind() == http::ErrorKind::Builder ? S3ErrorKind::Construction
                                                                      : S3ErrorKind::Dispatch;
  return S3Error(kind, std::nullopt, http::describe_request_failure(error));
}

std::string S3Error::debug() const {
  if (kind_ == S3ErrorKind::Service) {
    std::string out = fmt::format("ServiceError {{ code: {}, message: {}", debug_quoted(code_), debug_quoted(message_));
    if (!request_id_.empty()) out += fmt::format(", request_id: {}", debug_quoted(request_id_));
    return out + " }";
  }
  return fmt::format("{} {{ cause: {} }}", kind_name(kind_), debug_quoted(cause_));
}

std::string S3Error::display() const {
  return fmt::format("Status: {}, Source: {}", status_ ? std::to_string(*status_) : std::string("None"), debug());
}

}  // namespace tessalune::s3

#pragma once
// The one error of the S3 client. A request fails in one of these ways:
//
// | kind         | status        | what failed                                                 |
// |--------------|---------------|-------------------------------------------------------------|
// | Construction | none          | the request could not be built (endpoint, key, header)      |
// | Timeout      | none          | a time limit ran out before the reply                       |
// | Dispatch     | none          | the connection or the sending failed                        |
// | Response     | the reply's   | the reply could not be read (not S3 XML, cut short)          |
// | Service      | the reply's   | the store answered with an S3 error (code, message)          |
// | Stream       | the reply's   | the body of a success reply broke off while it was read      |
// | File         | none          | a local file of a download could not be made or written      |
// | Cancelled    | none          | the transfer was given up (Cancel, a closing window)         |
//
// `display()` is the frame the key-value browser shows, "Status: {status or None}, Source:
// {cause}", the cause written in its structured debug form. No text holds a credential.
#include <cstdint>
#include <optional>
#include <string>

namespace tessalune::http {
class HttpError;
}

namespace tessalune::s3 {

enum class S3ErrorKind : std::uint8_t { Construction, Timeout, Dispatch, Response, Service, Stream, File, Cancelled };

class S3Error {
 public:
  S3Error(S3ErrorKind kind, std::optional<std::uint16_t> status, std::string cause)
      : kind_(kind), status_(status), cause_(std::move(cause)) {}
  [[nodiscard]] static S3Error service(std::uint16_t status, std::string code, std::string message, std::string request_id);
  // A transport failure before any reply: timeout, connection or construction by its kind.
  [[nodiscard]] static S3Error from_http(const http::HttpError& error);

  [[nodiscard]] S3ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] std::optional<std::uint16_t> status() const noexcept { return status_; }
  // The S3 error code of a service error ("NoSuchKey"), else empty.
  [[nodiscard]] const std::string& code() const noexcept { return code_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // The plain cause (a file or stream error's own text).
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }
  // The structured form of the cause: `ServiceError { code: "...", message: "...", ... }`.
  [[nodiscard]] std::string debug() const;
  // "Status: 403, Source: ServiceError { ... }" or "Status: None, Source: ...".
  [[nodiscard]] std::string display() const;

 private:
  S3ErrorKind kind_;
  std::optional<std::uint16_t> status_;
  std::string cause_;
  std::string code_;
  std::string message_;
  std::string request_id_;
};

}  // namespace tessalune::s3

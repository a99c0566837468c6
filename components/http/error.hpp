#pragma once
// The one error value of the HTTP client, and its one-line description.
//
// An `HttpError` has a kind (what stage of the exchange failed), its own short text, an
// optional status (status errors), an optional request URL (always with credentials removed)
// and a chain of sources: the lower-level failures that caused it, outermost first. Callers
// that need a sentence for the user render it with `describe_request_failure`:
//
//   kind={kind}, cause={deepest source's text, cut at 200 characters}[, url={url}]
//
// The kind printed there is "timeout" when any source is a time-out, else "connect" when any
// source is a connection failure, else the error's own kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::http {

// The stage of an exchange that failed. Order and names are fixed: they appear in error texts.
enum class ErrorKind {
  Builder,   // the request or client could not be built: bad URL, bad header, bad TLS material
  Request,   // sending the request or waiting for the response head failed
  Redirect,  // the redirect policy refused to go on (too many hops)
  Status,    // the caller turned a non-success status into an error
  Body,      // reading or storing the response body failed after the head arrived
  Decode,    // the body could not be decoded (content coding, or the caller's own decoder)
};

// What a source in the cause chain is; only Timeout and Connect change the rendered kind.
enum class SourceKind {
  Timeout,  // a time limit ran out
  Connect,  // name resolution, TCP connect, TLS handshake or the connector failed
  Io,       // reading or writing a socket or file failed
  Other,    // anything else (protocol errors, cancellation, the caller's decoder)
};

struct ErrorSource {
  SourceKind kind = SourceKind::Other;
  std::string text;
};

class HttpError {
 public:
  HttpError(ErrorKind kind, std::string message);

  // A failure of `kind` with that kind's one message and one cause; the URL, when given, is
  // kept with its credentials removed.
  [[nodiscard]] static HttpError failure(ErrorKind kind, SourceKind source, std::string cause, std::string_view url = {});
  // Named constructors for the failures that callers raise themselves.
  [[nodiscard]] static HttpError builder(std::string cause);
  [[nodiscard]] static HttpError status(std::uint16_t status, std::string_view url);
  [[nodiscard]] static HttpError decode(std::string cause, std::string_view url = {});

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const std::vector<ErrorSource>& sources() const noexcept { return sources_; }
  [[nodiscard]] std::optional<std::uint16_t> status_code() const noexcept { return status_; }
  // The request URL with user-info and credential query values removed, when known.
  [[nodiscard]] const std::optional<std::string>& url() const noexcept { return url_; }

  [[nodiscard]] bool is_timeout() const noexcept;
  [[nodiscard]] bool is_connect() const noexcept;
  // True when the transfer was abandoned by its caller (cancelled), not failed by the peer.
  [[nodiscard]] bool is_cancelled() const noexcept { return cancelled_; }
  // True when the body was longer than the request's max_body_bytes and was not read further.
  [[nodiscard]] bool is_too_large() const noexcept { return too_large_; }

  // Appends a deeper cause to the chain.
  HttpError& caused_by(SourceKind kind, std::string text);
  // Records the request URL; credentials are removed here, before the URL can reach any text.
  HttpError& with_url(std::string_view url);
  HttpError& with_status(std::uint16_t status);
  HttpError& mark_cancelled();
  HttpError& mark_too_large();

  // The error's own display text: its message, then " for url (URL)" when a URL is known.
  [[nodiscard]] std::string display() const;

 private:
  ErrorKind kind_;
  std::string message_;
  std::vector<ErrorSource> sources_;
  std::optional<std::uint16_t> status_;
  std::optional<std::string> url_;
  bool cancelled_ = false;
  bool too_large_ = false;
};

// "kind={}, cause={}" or "kind={}, cause={}, url={}"; never fails.
[[nodiscard]] std::string describe_request_failure(const HttpError& error);
// The same text under the name the HTTP engines use.
[[nodiscard]] inline std::string http_error_text(const HttpError& error) { return describe_request_failure(error); }

// The kind word of `describe_request_failure` ("timeout", "connect", "builder", ...).
[[nodiscard]] std::string_view rendered_kind(const HttpError& error);

// The URL with any user-info removed and the values of credential-like query parameters
// (password, token, key, secret, signature, ...) replaced by "REDACTED". Text that does not
// parse as a URL is returned with the same rules applied as far as they can be.
[[nodiscard]] std::string redact_url(std::string_view url);

// "404 Not Found", or "599 <unknown status code>" for a code without a phrase (the reason
// phrases are core's one table).
[[nodiscard]] std::string status_text(std::uint16_t status);

// A non-success status with the reply's body, as the HTTP engines show it (Databend, Trino,
// Presto): "HTTP Status: {status}, Body: {body}", without the body part when it is empty.
struct HttpStatusError {
  std::uint16_t status = 0;
  std::string body;
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::http

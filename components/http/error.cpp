/*
 * Builds the HTTP client's error values and turns them into text, masking credentials in the URLs
 * they carry. Each factory fixes a kind and a message, then fills in sources, status and URL
 * through the chainable setters. A URL is redacted once, when with_url stores it, so display and
 * describe_request_failure print the stored copy as it stands. Redaction drops user-info, then
 * walks the query pair by pair and judges each decoded parameter name.
 */
#include "http/error.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "core/http_status.hpp"

namespace tessalune::http {
namespace {

constexpr std::size_t max_cause_chars = 200;  // longer causes are cut and marked with "..."

constexpr std::string_view kind_word(ErrorKind kind) {
  // No default label, so a compiler with switch warnings on can point out a newly added kind; the
  // return below covers values outside the enumerators.
  switch (kind) {
    case ErrorKind::Builder: return "builder";
    case ErrorKind::Request: return "request";
    case ErrorKind::Redirect: return "redirect";
    case ErrorKind::Status: return "status";
    case ErrorKind::Body: return "body";
    case ErrorKind::Decode: return "decode";
  }
  return "unknown";
}

// The error's own text for each kind (status errors build theirs from the status).
constexpr std::string_view kind_message(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Builder: return "builder error";
    case ErrorKind::Request: return "error sending request";
    case ErrorKind::Redirect: return "error following redirect";
    case ErrorKind::Status: return "HTTP status error";
    case ErrorKind::Body: return "error reading a body from connection";
    case ErrorKind::Decode: return "error decoding response body";
  }
  return "HTTP error";
}

// Cuts `text` after `limit` Unicode scalar values (UTF-8 lead bytes), adding "..." when cut.
std::string cut_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // Tested before counting, so a text of exactly `limit` characters comes back whole. With a
    // limit of 200, the 201st character triggers the cut, always in front of a lead byte, so no
    // multi-byte character is split.
    if (chars == limit) return text.substr(0, i) + "...";
    ++chars;
  }
  return text;
}

// Query parameter names whose values are credentials, compared in lower case. A name that
// contains one of the `sensitive_parts` counts too (e.g. "x-amz-security-token").
constexpr std::array<std::string_view, 7> sensitive_names = {"key", "sig", "pwd", "pass", "auth", "authorization", "code"};
// Searched for in names stripped of '_' and '-', so an entry spelled with either could never
// match.
constexpr std::array<std::string_view, 7> sensitive_parts = {"password",  "passwd",     "token", "secret",
                                                             "signature", "credential", "apikey"};

// Undoes '+' and percent escapes before lowering, so an escaped spelling is still recognised:
// "%54oken" becomes "token". An incomplete or non-hex escape stays as written.
std::string lower_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both digits were checked above, so stoi cannot throw here.
      c = static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool is_sensitive_name(std::string_view raw) {
  const std::string name = lower_decoded(raw);
  std::string compact;  // "api_key" and "api-key" read as "apikey"
  for (char c : name)
    if (c != '_' && c != '-') compact.push_back(c);
  // Short words must equal the whole name, otherwise "monkey" or "zipcode" would be masked for
  // containing "key" or "code". The longer parts may appear anywhere.
  if (std::find(sensitive_names.begin(), sensitive_names.end(), name) != sensitive_names.end()) return true;
  return std::any_of(sensitive_parts.begin(), sensitive_parts.end(),
                     [&](std::string_view part) { return compact.find(part) != std::string::npos; });
}

std::string redact_query(std::string_view query) {
  std::string out;
  std::size_t start = 0;
  // The `<=` gives a trailing '&' its last, empty pair: for "a=1&" the final pass starts at 4, the
  // size, and writes the '&' back. An empty query makes one pass and adds nothing.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (start > 0) out.push_back('&');
    // The split is at the first '=', so a value that contains '=' is masked whole: "sig=ab=="
    // becomes "sig=REDACTED". The name keeps its original spelling.
    if (eq != std::string_view::npos && is_sensitive_name(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out.append("REDACTED");
    } else {
      out.append(pair);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

HttpError::HttpError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

// The message depends on the kind alone; the specific reason goes into the sources. An empty `url`
// leaves the URL unset, and the rendered texts then omit it.
HttpError HttpError::failure(ErrorKind kind, SourceKind source, std::string cause, std::string_view url) {
  HttpError error(kind, std::string(kind_message(kind)));
  error.caused_by(source, std::move(cause));
  if (!url.empty()) error.with_url(url);
  return error;
}

HttpError HttpError::builder(std::string cause) { return failure(ErrorKind::Builder, SourceKind::Other, std::move(cause)); }

// 404 reads as a client error, 503 as a server error. No source is added, so
// describe_request_failure takes its cause from the status.
HttpError HttpError::status(std::uint16_t status, std::string_view url) {
  const bool client = status >= 400 && status < 500;
  HttpError error(ErrorKind::Status, fmt::format("HTTP status {} error ({})", client ? "client" : "server", status_text(status)));
  error.with_status(status);
  if (!url.empty()) error.with_url(url);
  return error;
}

HttpError HttpError::decode(std::string cause, std::string_view url) {
  return failure(ErrorKind::Decode, SourceKind::Other, std::move(cause), url);
}

bool HttpError::is_timeout() const noexcept {
  return std::any_of(sources_.begin(), sources_.end(), [](const ErrorSource& s) { return s.kind == SourceKind::Timeout; });
}

bool HttpError::is_connect() const noexcept {
  return std::any_of(sources_.begin(), sources_.end(), [](const ErrorSource& s) { return s.kind == SourceKind::Connect; });
}

// Order matters: describe_request_failure reports the source added last, while is_timeout and
// is_connect look at all of them.
HttpError& HttpError::caused_by(SourceKind kind, std::string text) {
  sources_.push_back(ErrorSource{kind, std::move(text)});
  return *this;
}

// Takes the raw URL. An empty one would still set the field, which is why the factories test for
// it first.
HttpError& HttpError::with_url(std::string_view url) {
  url_ = redact_url(url);
  return *this;
}

HttpError& HttpError::with_status(std::uint16_t status) {
  status_ = status;
  return *this;
}

// Leaves kind and message alone: the error Driver::cancel marks still renders as "request".
HttpError& HttpError::mark_cancelled() {
  cancelled_ = true;
  return *this;
}

HttpError& HttpError::mark_too_large() {
  too_large_ = true;
  return *this;
}

std::string HttpError::display() const {
  if (url_) return fmt::format("{} for url ({})", message_, *url_);
  return message_;
}

// Sources outrank the kind, and timeout outranks connect. The driver's stall error has kind
// Request or Body but a Timeout source, so it reads "timeout".
std::string_view rendered_kind(const HttpError& error) {
  if (error.is_timeout()) return "timeout";
  if (error.is_connect()) return "connect";
  return kind_word(error.kind());
}

std::string describe_request_failure(const HttpError& error) {
  std::string cause;
  if (!error.sources().empty()) {
    cause = error.sources().back().text;
  } else if (error.kind() == ErrorKind::Status && error.status_code()) {
    cause = status_text(*error.status_code());
  } else {
    cause = error.display();
  }
  // Only the cause is shortened; the URL is appended afterwards in full.
  cause = cut_chars(cause, max_cause_chars);
  if (error.url()) {
    return fmt::format("kind={}, cause={}, url={}", rendered_kind(error), cause, *error.url());
  }
  return fmt::format("kind={}, cause={}", rendered_kind(error), cause);
}

std::string status_text(std::uint16_t status) { return core::http_status_text(status); }

// Copies the URL piece by piece instead of parsing it, so malformed input still gives a result.
// After the scheme, "u:p@host/x?key=1#top" becomes "host/x?key=REDACTED#top". Without "://" no
// user-info is looked for.
std::string redact_url(std::string_view url) {
  std::string out;
  std::string_view rest = url;
  // Authority: between "//" and the first "/", "?" or "#"; user-info ends at its last "@".
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    out.append(rest.substr(0, sep + 3));
    rest.remove_prefix(sep + 3);
    // Ending the authority here keeps an '@' in a path or query from being taken for user-info.
    // The min turns "not found" into the full length.
    const std::size_t auth_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, auth_end);
    const std::size_t at = authority.rfind('@');
    out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
    rest.remove_prefix(auth_end);
  }
  const std::size_t q = rest.find('?');
  if (q == std::string_view::npos) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, q + 1));
  rest.remove_prefix(q + 1);
  // The fragment is split off first; otherwise it would count as part of the last value and vanish
  // when that value is masked.
  const std::size_t hash = std::min(rest.find('#'), rest.size());
  out.append(redact_query(rest.substr(0, hash)));
  out.append(rest.substr(hash));
  return out;
}

std::string HttpStatusError::display() const {
  // An empty body drops the whole "Body" part, so the text does not end in a bare label.
  if (body.empty()) return fmt::format("HTTP Status: {}", core::http_status_text(status));
  return fmt::format("HTTP Status: {}, Body: {}", core::http_status_text(status), body);
}

}  // namespace tessalune::http

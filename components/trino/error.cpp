/*
 * Turns each failure of the statement client into a kind plus its text parts, and renders the pair
 * as one sentence. The factories format their arguments at once, so a stored error holds plain
 * strings and no reference to the HTTP error it came from; display() fits the parts into a
 * template.
 */
#include "trino/error.hpp"

#include "core/http_status.hpp"
#include "http/error.hpp"

namespace tessalune::trino {

TrinoError TrinoError::http(const http::HttpError& error) {
  return TrinoError(TrinoErrorKind::Http, {http::describe_request_failure(error)});
}
TrinoError TrinoError::status(const http::HttpStatusError& status) {
  return TrinoError(TrinoErrorKind::Status, {status.display()});
}
TrinoError TrinoError::retries_exhausted(std::uint32_t retries, std::uint16_t last_status) {
  return TrinoError(TrinoErrorKind::RetriesExhausted, {std::to_string(retries), core::http_status_text(last_status)});
}
TrinoError TrinoError::query_failed(std::string first, std::string second, std::string third) {
  return TrinoError(TrinoErrorKind::QueryFailed, {std::move(first), std::move(second), std::move(third)});
}

std::string TrinoError::display() const {
  // One entry per TrinoErrorKind, in the enum's order, so a kind added or moved there needs the
  // same change here. With 3 retries, the RetriesExhausted sentence starts "Request failed after 3
  // retries."
  static constexpr std::array<std::string_view, 8> texts{"HTTP: {}",
                                                         "URL error: {}",
                                                         "Invalid header value: {}",
                                                         core::bare_failure,
                                                         "Request failed after {} retries. Status: {}",
                                                         "{}: {} ({})",
                                                         "Base64 decode error: {}",
                                                         core::bare_failure};
  return core::render_failure(*this, texts);
}

}  // namespace tessalune::trino

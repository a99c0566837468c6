#pragma once
// How the statement-protocol client fails, for both header families: the HTTP exchange, a URL
// or header value it cannot send, a non-success status, retries used up, the coordinator's
// failed query ("{name}: {message} ({type})"), a binary cell it cannot decode, or a result past
// the answer memory limit (the limit's own text).
#include <cstdint>
#include <string>

#include "core/failure.hpp"

namespace tessalune::http {
class HttpError;
struct HttpStatusError;
}  // namespace tessalune::http

namespace tessalune::trino {

enum class TrinoErrorKind : std::uint8_t {
  Http,
  Url,
  InvalidHeaderValue,
  Status,
  RetriesExhausted,
  QueryFailed,
  Base64,
  AnswerTooLarge
};
struct TrinoError : core::EngineFailure<TrinoErrorKind> {
  using EngineFailure::EngineFailure;
  [[nodiscard]] static TrinoError http(const http::HttpError& error);
  [[nodiscard]] static TrinoError status(const http::HttpStatusError& status);
  [[nodiscard]] static TrinoError retries_exhausted(std::uint32_t retries, std::uint16_t last_status);
  // The three texts of the reply's error object, in the sentence "{}: {} ({})".
  [[nodiscard]] static TrinoError query_failed(std::string first, std::string second, std::string third);
  [[nodiscard]] std::string display() const;
};

}  // namespace tessalune::trino

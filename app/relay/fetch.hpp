#pragma once
// The HTTP relay: one HTTP request made on a page's behalf, answered with the status and the
// body decoded to text. Each call has an HTTP client of its own; nothing (connections,
// cookies, caches) outlives it.
//
// What a call guarantees beyond a plain request:
//   - redirects are followed here, up to ten hops; a hop to another origin (scheme, host or
//     port) goes without the caller's credential fields (Authorization, Cookie, API keys and
//     tokens), and they stay off for the rest of the chain;
//   - the whole call, redirects included, has a time limit, and the decoded body a size limit;
//   - failures are described without header values, and URLs in them have their credentials
//     removed, so a key given for the call never reaches the error text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/task.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::relay {

enum class FetchMethod { GET, POST };
// Read from the names "GET" and "POST", exactly.
const json::Kind& json_kind(const FetchMethod*);

struct FetchRequest {
  FetchMethod method = FetchMethod::GET;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value; several of one name allowed
  std::optional<std::string> body;                           // sent with either method when present
};

struct FetchResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct FetchLimits {
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};  // the whole call
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::size_t max_body_bytes = 64u << 20;  // decoded body
  int max_redirects = 10;
  std::string extra_root_pem;  // roots trusted beside the system's (tests)
};

// Performs the request. Failures are the texts the page receives:
//   "HTTP request failed: {description}"          the request could not be made or answered
//   "Failed to read HTTP response: {description}" the body broke off, did not decode or was too large
// Any status is an answer, 4xx and 5xx included. Pass named values: g++ 12 destroys a
// temporary handed to a coroutine's by-value parameter twice.
[[nodiscard]] Task<Result<FetchResponse, std::string>> fetch(FetchRequest request, FetchLimits limits);

// {"status":..,"body":..}
[[nodiscard]] std::string write_fetch_response(const FetchResponse& response);

// True for a header field that carries a credential and must not follow a redirect to
// another origin.
[[nodiscard]] bool is_credential_header(std::string_view name);

}  // namespace tessalune::relay

#pragma once
// The service-account token source: a key's private key signs a JWT bearer assertion (RS256),
// which the key's token endpoint ("token_uri") exchanges for an OAuth 2.0 access token. The
// token is kept and shared by every copy of the client until a minute before it expires.
//
// The key is Google's service-account credential file, a JSON object: "client_email" and
// "private_key" (PEM) are needed; "private_key_id", "project_id", "token_uri" and "type" are
// read when present; every other member is skipped. The token endpoint must be https, or http
// on a loopback address only, so that an assertion never travels in the clear to another host.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bigquery/error.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::bigquery {

struct ServiceAccountKey {
  std::optional<std::string> type;
  std::optional<std::string> project_id;
  std::optional<std::string> private_key_id;
  std::string private_key;
  std::string client_email;
  std::optional<std::string> token_uri;
};
const json::Kind& json_kind(const ServiceAccountKey*);

// Reads the key text; only whitespace may follow the object. The failure's text is the JSON
// reader's message.
[[nodiscard]] Result<ServiceAccountKey, BigQueryError> read_service_account_key(std::string_view text);

// The OAuth scopes asked for, space-separated, in their fixed order.
[[nodiscard]] std::string_view token_scopes();

class TokenSource {
 public:
  // Loads the private key and checks the token endpoint; Auth on failure.
  [[nodiscard]] static Result<std::shared_ptr<TokenSource>, BigQueryError> create(const ServiceAccountKey& key);
  ~TokenSource();
  TokenSource(const TokenSource&) = delete;
  TokenSource& operator=(const TokenSource&) = delete;

  // A valid access token: the one kept, or a new one from the token endpoint (Api on failure).
  [[nodiscard]] static Task<Result<std::string, BigQueryError>> token(std::shared_ptr<TokenSource> self, http::Client http);

  // The signed assertion for a request at `now` (seconds since the epoch).
  [[nodiscard]] Result<std::string, BigQueryError> assertion(std::int64_t now) const;
  [[nodiscard]] const std::string& token_uri() const noexcept { return token_uri_; }

  struct Impl;

 private:
  TokenSource() = default;
  std::string client_email_;
  std::optional<std::string> key_id_;
  std::string token_uri_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessalune::bigquery

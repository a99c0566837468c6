#pragma once
// The Workers KV REST client (API version 4): one request per call to the account's endpoints
// under `origin` + "/client/v4/accounts/{account}", with the API token as a bearer token. A
// client is the account base, the token and a shared HTTP client with default settings (no time
// limits, no user agent, up to 10 redirects, idle connections kept for reuse); it keeps nothing
// between calls and stays usable after any failure.
//
// | call                 | request                                                              |
// |----------------------|----------------------------------------------------------------------|
// | list_namespaces_page | GET  /storage/kv/namespaces?order=title&page={n}&per_page={size}     |
// | list_keys            | GET  /storage/kv/namespaces/{ns}/keys?limit={n}[&cursor=..][&prefix=..] |
// | bulk_get             | POST /storage/kv/namespaces/{ns}/bulk/get {"keys":[key],"withMetadata":true} |
// | bulk_put             | PUT  /storage/kv/namespaces/{ns}/bulk [BulkWriteEntry]               |
// | bulk_delete          | POST /storage/kv/namespaces/{ns}/bulk/delete [key]                   |
//
// The account id and the namespace id are each percent-encoded as one path segment, so a "/",
// "?", "#" or ".." in them can never send the token to another path. Query values are
// form-urlencoded. Keys travel only in JSON bodies (compact, keys in the order above).
//
// The token must be a valid header value (no control byte but tab); otherwise the call fails
// with an Http error before anything is sent. The token never appears in an error text.
//
// Errors, with the texts the key-value stores show: Http "HTTP: {}" (the HTTP client's failure
// rendered; a reply body that is not its record is a decode failure), Url "URL error: {}" (the
// URL parser's complaint), Message "Error: {}" (an unsuccessful status with the service's
// error list, or a bulk write or delete whose reply lists keys it did not finish; see reply.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "http/client.hpp"
#include "workers-kv/reply.hpp"

namespace tessalune::workers_kv {

enum class WorkersKvErrorKind : std::uint8_t { Http, Url, Message };

class WorkersKvError {
 public:
  WorkersKvError(WorkersKvErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  [[nodiscard]] static WorkersKvError http(const http::HttpError& error);
  [[nodiscard]] WorkersKvErrorKind kind() const noexcept { return kind_; }
  // Http: the rendered failure; Url: the parser's complaint; Message: the status sentence, or the unfinished keys.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string display() const;

 private:
  WorkersKvErrorKind kind_;
  std::string text_;
};

struct WorkersKvClient {
  std::string account_base;  // origin + "/client/v4/accounts/" + the encoded account id
  std::string api_token;
  http::Client http;
};

// One element of a bulk write; every member is always written, null where there is none.
struct BulkWriteEntry {
  std::string key;
  std::string value;
  bool base64 = false;
  std::optional<std::uint64_t> expiration;
  std::optional<Metadata> metadata;
};

// The Cloudflare API origin: TESSALUNE_CLOUDFLARE_API_ORIGIN when it names a loopback origin (a
// test's fake service), else the public one; no trailing "/".
[[nodiscard]] std::string cloudflare_api_origin();

// Builds the client; checks nothing and sends nothing.
[[nodiscard]] Result<WorkersKvClient, WorkersKvError> workers_kv_client_new(std::string account_id, std::string api_token,
                                                                            boost::asio::any_io_executor executor,
                                                                            std::string origin = cloudflare_api_origin());

// The account base, "/storage/kv/namespaces/", the encoded namespace id and `tail`, checked as
// an absolute URL. Nothing is sent.
[[nodiscard]] Result<std::string, WorkersKvError> namespace_url(const WorkersKvClient& client, std::string_view namespace_id,
                                                                std::string_view tail);

[[nodiscard]] Task<Result<NameSpacesResponse, WorkersKvError>> list_namespaces_page(WorkersKvClient client, std::uint64_t page,
                                                                                    std::uint64_t per_page);
[[nodiscard]] Task<Result<KeysResponse, WorkersKvError>> list_keys(WorkersKvClient client, std::string namespace_id,
                                                                   std::optional<std::string> cursor, std::uint64_t limit,
                                                                   std::optional<std::string> prefix);
[[nodiscard]] Task<Result<GetResponse, WorkersKvError>> bulk_get(WorkersKvClient client, std::string namespace_id,
                                                                 std::string key);
[[nodiscard]] Task<Result<void, WorkersKvError>> bulk_put(WorkersKvClient client, std::string namespace_id, BulkWriteEntry entry);
[[nodiscard]] Task<Result<void, WorkersKvError>> bulk_delete(WorkersKvClient client, std::string namespace_id, std::string key);

}  // namespace tessalune::workers_kv

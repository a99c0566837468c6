#pragma once
// The S3 client of the object browser, on the HTTP client: ListBuckets, ListObjectsV2,
// GetObject (detail with a small inline body, whole body, or streamed to a file), PutObject and
// DeleteObject, each signed with Signature Version 4 (signer.hpp) and addressed as address.hpp
// says.
//
// A client is a cheap handle: copies share one connection pool and may be used from several
// tasks at once. It keeps no state between requests. Connections wait at most 30 s to open; a
// request has no overall limit, so transfers of any size can finish, but a server that sends
// nothing for `quiet_limit` (no head, or a body that stops coming) fails the request with a
// Timeout error that says so, and the connection is closed.
//
// Every request here is idempotent, so one that meets a passing fault is sent again, as the
// service's own clients do: a 500, 502, 503 or 504 reply (SlowDown among them), a throttling or
// request-timeout error document, or a connection that broke (reset, closed before its reply,
// a body cut off). Up to `RetryPolicy::max_attempts` tries in a row without progress, waiting a
// random part of an exponentially growing delay between them. An object body that breaks off
// goes on where it broke (Range, and If-Match on its entity tag, so that a changed object is
// never spliced onto the old one's beginning); every piece that arrives gives the read its
// tries back. A connection that cannot be opened at all, a time-out and a refusal are not
// retried. An upload is sent again whole (a file is read again from its start).
//
// Every request takes an optional TransferWatch (core/transfer.hpp): it counts the bytes as
// they come (or, for an upload, as they are sent, of the body's length), and stopping it ends
// the transfer within `watch_interval` as a Cancelled error, also between tries.
// Bodies travel as they are: no content coding is offered or decoded, redirects are answered
// as errors.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "core/transfer.hpp"
#include "http/connector.hpp"
#include "s3/attributes.hpp"
#include "s3/error.hpp"
#include "s3/signer.hpp"
#include "s3/xml.hpp"

namespace tessalune::s3 {

// How a request that met a passing fault is tried again.
struct RetryPolicy {
  int max_attempts = 3;                        // tries in a row without progress, the first included
  std::chrono::milliseconds base_delay{500};   // the wait before the second try is up to this,
  std::chrono::milliseconds max_delay{20000};  // doubling with each try, at most this
};

struct S3ClientConfig {
  Credentials credentials;
  std::string region;                          // signed as given
  std::string endpoint;                        // the service URL; checked when a request is built
  std::shared_ptr<http::Connector> connector;  // set: every connection goes through it (a tunnel)
  // A server silent this long, before its head or within a body, has stopped answering.
  std::chrono::milliseconds quiet_limit = default_quiet_limit;
  RetryPolicy retry{};

  static constexpr std::chrono::milliseconds default_quiet_limit = std::chrono::seconds(60);
};

// How often a running request looks at its watch: a Cancel takes effect within this.
inline constexpr std::chrono::milliseconds watch_interval{100};

// "the server sent nothing for 60 s" (the limit in whole seconds, or milliseconds below one).
[[nodiscard]] std::string quiet_text(std::chrono::milliseconds limit);
// The cause of a transfer that was given up.
inline constexpr const char* cancelled_text = "the transfer was cancelled";
// The cause of an upload or delete given up after its whole request had gone out: the service
// may have carried it out.
inline constexpr const char* cancelled_after_sending_text = "the transfer was cancelled after the whole request was sent";
// The cause of a resumed read whose object changed in between.
inline constexpr const char* object_changed_text =
    "the object changed while it was read, so the read could not go on where it broke off";

struct ListObjectsRequest {
  std::string bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> continuation_token;
  std::int32_t max_keys = 1000;
};

struct GetObjectOutput {
  ObjectAttributes attributes;
  std::optional<std::string> body;  // none: not read
};

// The body of an upload: bytes in memory, or a file streamed from disk while it is sent.
struct UploadFile {
  std::filesystem::path path;
};
using UploadBody = std::variant<std::string, UploadFile>;

struct PutObjectRequest {
  std::string bucket;
  std::string key;
  UploadBody body;
  std::optional<std::string> content_type;
  std::map<std::string, std::string> metadata;  // each as an x-amz-meta- field
};

class S3Client {
 public:
  // Fails only when the HTTP client cannot be made; the endpoint is checked per request.
  [[nodiscard]] static Result<S3Client, S3Error> create(boost::asio::any_io_executor executor, S3ClientConfig config);

  [[nodiscard]] Task<Result<ListBucketsPage, S3Error>> list_buckets(std::optional<std::string> continuation_token) const;
  [[nodiscard]] Task<Result<ListObjectsPage, S3Error>> list_objects_v2(
      ListObjectsRequest request, std::shared_ptr<core::TransferWatch> watch = nullptr) const;
  // GetObject. With `inline_limit` the body is read only when the reply states a length below
  // it, and otherwise left unread (the transfer stops after the head); without it, always, up
  // to `body_cap` bytes: a longer body stops the transfer and fails as a Response error whose
  // cause is `too_large_text`.
  [[nodiscard]] Task<Result<GetObjectOutput, S3Error>> get_object(std::string bucket, std::string key,
                                                                  std::optional<std::int64_t> inline_limit,
                                                                  std::shared_ptr<core::TransferWatch> watch = nullptr,
                                                                  std::optional<std::uint64_t> body_cap = std::nullopt,
                                                                  std::string too_large_text = {}) const;
  // GetObject into `target`: the body goes to a new file beside it, which replaces `target`
  // only once the whole body has arrived. On any failure or cancellation the new file is
  // removed and an existing `target` is left as it was. Local file failures are File errors
  // ("{system message} (os error {n})"), a body that breaks off a Stream error.
  [[nodiscard]] Task<Result<void, S3Error>> download_object(std::string bucket, std::string key, std::filesystem::path target,
                                                            std::shared_ptr<core::TransferWatch> watch = nullptr) const;
  // PutObject; `watch` counts the body's bytes as they are sent, its total the body's length.
  [[nodiscard]] Task<Result<void, S3Error>> put_object(PutObjectRequest request,
                                                       std::shared_ptr<core::TransferWatch> watch = nullptr) const;
  [[nodiscard]] Task<Result<void, S3Error>> delete_object(std::string bucket, std::string key,
                                                          std::shared_ptr<core::TransferWatch> watch = nullptr) const;
  // HeadObject: whether an object of that name exists (a 404 reply: false).
  [[nodiscard]] Task<Result<bool, S3Error>> object_exists(std::string bucket, std::string key,
                                                          std::shared_ptr<core::TransferWatch> watch = nullptr) const;

  // "S3Client { endpoint: ..., region: ..., credentials: ** redacted ** }"
  [[nodiscard]] std::string debug_text() const;

  struct Impl;

 private:
  explicit S3Client(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tessalune::s3

#include "s3/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/part_file.hpp"
#include "http/client.hpp"
#include "http/error.hpp"
#include "s3/address.hpp"

namespace tessalune::s3 {

namespace {

constexpr std::size_t error_body_cap = 1 << 20;        // an error document is small; more is skipped
constexpr std::size_t listing_body_cap = 64u << 20;    // a listing page of 1000 long keys is far below
constexpr std::size_t write_buffer_bytes = 64 * 1024;  // a download reaches its file in writes of this size

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// The request as it goes out: method, where, query, the fields to sign, body and its hash.
struct Exchange {
  std::string method = "GET";
  std::string bucket;
  std::string key;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond host, date and payload hash
  http::RequestBody body;
  std::string payload_hash = std::string(empty_payload_hash);
};

// What happens to the body of a success reply. An error reply's body is always kept (capped)
// for its error document.
struct BodyPlan {
  std::function<bool(const http::Headers&)> on_head;  // false: stop here, body unread
  std::function<bool(std::string_view)> on_piece;     // false: stop; the plan says why
};

struct Reply {
  std::uint16_t status = 0;
  http::Headers headers;
  bool stopped_after_head = false;  // the plan stopped the transfer at the head
};

// Shared between the transfer's callbacks (on the client's strand) and the waiting request.
struct ReplyState {
  bool head = false;
  bool success = false;
  bool stopped_after_head = false;
  std::uint16_t status = 0;
  http::Headers headers;
  std::string error_body;
};

// A downloaded body on its way to the target: a part file beside it (core/part_file.hpp),
// renamed over it at the end, removed when anything fails or the download is abandoned; one a
// killed program leaves is removed at the next start.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path target) : target_(std::move(target)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { discard(); }

  // Closes and removes the new file unless it was moved over the target. The download calls it
  // as soon as it fails: the HTTP transfer may hold its own reference a little longer, and the
  // file must be gone when the failure is reported.
  void discard() {
    if (file_) file_->discard();
    file_.reset();
  }

  // Makes the new file; a target that is a folder or cannot be written is refused first.
  bool open() {
    auto made = core::PartFile::create(target_);
    if (!made) return fail(made.error());
    file_.emplace(std::move(*made));
    buffer_.reserve(write_buffer_bytes);
    return true;
  }

  bool write(std::string_view piece) {
    if (buffer_.size() + piece.size() > write_buffer_bytes && !flush()) return false;
    if (piece.size() >= write_buffer_bytes) return write_all(piece);
    buffer_.append(piece);
    return true;
  }

  // Writes what is left, closes the file and moves it over the target.
  bool commit() {
    if (!flush()) return false;
    if (!file_) return fail(EBADF);
    auto done = file_->commit();
    file_.reset();
    if (!done) return fail(done.error());
    return true;
  }

  [[nodiscard]] const std::optional<std::string>& error() const noexcept { return error_; }

 private:
  bool fail(int error) {
    if (!error_) error_ = os_error_text(error);
    return false;
  }
  bool flush() {
    const bool ok = write_all(buffer_);
    buffer_.clear();
    return ok;
  }
  bool write_all(std::string_view data) {
    if (data.empty()) return true;
    if (!file_) return fail(EBADF);
    if (auto written = file_->write(data); !written) return fail(written.error());
    return true;
  }

  std::filesystem::path target_;
  std::optional<core::PartFile> file_;
  std::string buffer_;
  std::optional<std::string> error_;
};

}  // namespace

// Every caller names its plan before awaiting `send`: g++ 12 destroys a temporary holding
// lambdas in a co_await expression twice.
struct S3Client::Impl {
  http::Client http;
  Credentials credentials;
  std::string region;
  std::string endpoint_text;
  Result<Endpoint, std::string> endpoint;
  std::chrono::milliseconds quiet_limit;

  // Sends one request; `watch` (made when none is given) counts its success body and may stop it.
  Task<Result<Reply, S3Error>> send(Exchange exchange, BodyPlan plan, std::shared_ptr<core::TransferWatch> watch = nullptr) const;
};

namespace {

enum class Interrupt : std::uint8_t { Stopped, Quiet };

// Runs beside a request until its watch is stopped or the server has been silent for
// `quiet_limit`; the request that finishes first cancels it.
Task<Interrupt> watch_over(std::shared_ptr<core::TransferWatch> watch, std::chrono::milliseconds quiet_limit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (watch->stopped()) co_return Interrupt::Stopped;
    if (watch->quiet_for() >= quiet_limit) co_return Interrupt::Quiet;
    timer.expires_after(std::min(watch_interval, quiet_limit));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace

std::string quiet_text(std::chrono::milliseconds limit) {
  if (limit < std::chrono::seconds(1)) return fmt::format("the server sent nothing for {} ms", limit.count());
  return fmt::format("the server sent nothing for {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

Task<Result<Reply, S3Error>> S3Client::Impl::send(Exchange exchange, BodyPlan plan, std::shared_ptr<core::TransferWatch> watch) const {
  if (!watch) watch = std::make_shared<core::TransferWatch>();
  if (watch->stopped()) co_return Unexpected(S3Error(S3ErrorKind::Cancelled, std::nullopt, cancelled_text));
  if (!endpoint)
    co_return Unexpected(S3Error(S3ErrorKind::Construction, std::nullopt, "invalid endpoint URL: " + endpoint.error()));
  const Address where = address_of(*endpoint, exchange.bucket, exchange.key);
  SigningRequest signing;
  signing.method = exchange.method;
  signing.canonical_uri = where.canonical_uri;
  signing.query = exchange.query;
  signing.payload_hash = exchange.payload_hash;
  signing.amz_date = amz_date_now();
  signing.region = region;
  signing.headers = {{"host", where.host}, {"x-amz-date", signing.amz_date}, {"x-amz-content-sha256", signing.payload_hash}};
  signing.headers.insert(signing.headers.end(), exchange.headers.begin(), exchange.headers.end());

  http::Request request;
  request.method = exchange.method;
  request.url = where.url;
  if (!exchange.query.empty()) request.url += "?" + canonical_query(exchange.query);
  for (const auto& [name, value] : signing.headers) request.headers.push_back(http::Header{name, value});
  request.headers.push_back(http::Header{"authorization", authorization(credentials, signing)});
  request.body = std::move(exchange.body);

  auto state = std::make_shared<ReplyState>();
  request.on_head = [state, watch, on_head = plan.on_head](std::uint16_t status, const http::Headers& headers) {
    watch->touch();
    state->head = true;
    state->status = status;
    state->headers = headers;
    state->success = status >= 200 && status < 300;
    if (state->success) {
      if (const auto length = object_attributes(headers).content_length; length && *length >= 0)
        watch->set_total(static_cast<std::uint64_t>(*length));
    }
    if (state->success && on_head && !on_head(headers)) {
      state->stopped_after_head = true;
      return false;
    }
    return true;
  };
  request.sink = http::BodyCallback([state, watch, on_piece = plan.on_piece](std::string_view piece) {
    if (!state->success) {
      watch->touch();
      if (state->error_body.size() < error_body_cap)
        state->error_body.append(piece.substr(0, error_body_cap - state->error_body.size()));
      return true;
    }
    watch->add(piece.size());
    return on_piece ? on_piece(piece) : true;
  });

  // The request races its watch: a Cancel, a closing window or a silent server ends it, and the
  // HTTP client then aborts the transfer and closes its connection.
  using namespace boost::asio::experimental::awaitable_operators;
  watch->touch();
  auto sending = http.send(std::move(request));
  auto watching = watch_over(watch, quiet_limit);
  auto raced = co_await (std::move(sending) || std::move(watching));
  if (raced.index() == 1) {
    if (std::get<1>(raced) == Interrupt::Stopped) co_return Unexpected(S3Error(S3ErrorKind::Cancelled, std::nullopt, cancelled_text));
    if (state->head) co_return Unexpected(S3Error(S3ErrorKind::Stream, state->status, quiet_text(quiet_limit)));
    co_return Unexpected(S3Error(S3ErrorKind::Timeout, std::nullopt, quiet_text(quiet_limit)));
  }
  auto sent = std::move(std::get<0>(raced));
  if (!sent) {
    if (state->stopped_after_head) co_return Reply{state->status, std::move(state->headers), true};
    if (state->head && state->success)
      co_return Unexpected(S3Error(S3ErrorKind::Stream, state->status, http::describe_request_failure(sent.error())));
    if (state->head)
      co_return Unexpected(S3Error(S3ErrorKind::Response, state->status, http::describe_request_failure(sent.error())));
    co_return Unexpected(S3Error::from_http(sent.error()));
  }
  if (state->success) co_return Reply{state->status, std::move(state->headers), false};
  if (auto document = parse_error_reply(state->error_body))
    co_return Unexpected(S3Error::service(state->status, std::move(document->code), std::move(document->message),
                                          std::move(document->request_id)));
  co_return Unexpected(S3Error(S3ErrorKind::Response, state->status,
                               fmt::format("the reply {} carries no S3 error document", http::status_text(state->status))));
}

namespace {

// A plan that keeps the whole success body in `body`, up to `cap` bytes.
BodyPlan collect_into(std::shared_ptr<std::string> body, std::shared_ptr<bool> too_large, std::size_t cap) {
  return BodyPlan{nullptr, [body, too_large, cap](std::string_view piece) {
                    if (body->size() + piece.size() > cap) {
                      *too_large = true;
                      return false;
                    }
                    body->append(piece);
                    return true;
                  }};
}

}  // namespace

Result<S3Client, S3Error> S3Client::create(boost::asio::any_io_executor executor, S3ClientConfig config) {
  http::ClientOptions options;
  options.accept_encoding = "";  // objects are stored and read back byte for byte
  options.max_redirects = 0;     // a redirect answers with an error document of its own
  options.path_as_is = true;     // a key such as "x/../y" names its own object, not "y"
  options.connect_timeout = std::chrono::seconds(30);
  options.user_agent = "Tessalune";
  options.use_system_proxy = config.connector == nullptr;
  options.connector = std::move(config.connector);
  auto client = http::Client::create(std::move(executor), std::move(options));
  if (!client) return Unexpected(S3Error::from_http(client.error()));
  auto impl = std::make_shared<Impl>(Impl{std::move(*client), std::move(config.credentials), std::move(config.region),
                                          config.endpoint, parse_endpoint(config.endpoint), config.quiet_limit});
  return S3Client(std::move(impl));
}

Task<Result<ListBucketsPage, S3Error>> S3Client::list_buckets(std::optional<std::string> continuation_token) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  if (continuation_token) exchange.query.emplace_back("continuation-token", std::move(*continuation_token));
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  BodyPlan plan = collect_into(body, too_large, listing_body_cap);  // named: see send's callers
  auto reply = co_await impl->send(std::move(exchange), std::move(plan));
  if (!reply) {
    if (*too_large) co_return Unexpected(S3Error(S3ErrorKind::Response, reply.error().status(), "the bucket list is too large"));
    co_return Unexpected(std::move(reply.error()));
  }
  auto page = parse_list_buckets(*body);
  if (!page) co_return Unexpected(S3Error(S3ErrorKind::Response, reply->status, std::move(page.error())));
  co_return std::move(*page);
}

Task<Result<ListObjectsPage, S3Error>> S3Client::list_objects_v2(ListObjectsRequest request) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.bucket = std::move(request.bucket);
  exchange.query.emplace_back("list-type", "2");
  exchange.query.emplace_back("max-keys", std::to_string(request.max_keys));
  if (request.prefix) exchange.query.emplace_back("prefix", std::move(*request.prefix));
  if (request.continuation_token) exchange.query.emplace_back("continuation-token", std::move(*request.continuation_token));
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  BodyPlan plan = collect_into(body, too_large, listing_body_cap);  // named: see send's callers
  auto reply = co_await impl->send(std::move(exchange), std::move(plan));
  if (!reply) {
    if (*too_large) co_return Unexpected(S3Error(S3ErrorKind::Response, reply.error().status(), "the object list is too large"));
    co_return Unexpected(std::move(reply.error()));
  }
  auto page = parse_list_objects(*body);
  if (!page) co_return Unexpected(S3Error(S3ErrorKind::Response, reply->status, std::move(page.error())));
  co_return std::move(*page);
}

Task<Result<GetObjectOutput, S3Error>> S3Client::get_object(std::string bucket, std::string key,
                                                            std::optional<std::int64_t> inline_limit,
                                                            std::shared_ptr<core::TransferWatch> watch,
                                                            std::optional<std::uint64_t> body_cap,
                                                            std::string too_large_text) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.bucket = std::move(bucket);
  exchange.key = std::move(key);
  auto body = std::make_shared<std::string>();
  BodyPlan plan;
  if (inline_limit) {
    plan.on_head = [limit = *inline_limit, body](const http::Headers& headers) {
      const auto length = object_attributes(headers).content_length;
      if (!length || *length >= limit) return false;
      body->reserve(static_cast<std::size_t>(*length));
      return true;
    };
  }
  auto too_large = std::make_shared<bool>(false);
  plan.on_piece = [body, too_large, cap = body_cap.value_or(SIZE_MAX)](std::string_view piece) {
    if (body->size() + piece.size() > cap) {
      *too_large = true;
      return false;
    }
    body->append(piece);
    return true;
  };
  auto reply = co_await impl->send(std::move(exchange), std::move(plan), std::move(watch));
  if (!reply) {
    if (*too_large) co_return Unexpected(S3Error(S3ErrorKind::Response, reply.error().status(), std::move(too_large_text)));
    co_return Unexpected(std::move(reply.error()));
  }
  GetObjectOutput out;
  out.attributes = object_attributes(reply->headers);
  if (!reply->stopped_after_head) out.body = std::move(*body);
  co_return out;
}

Task<Result<void, S3Error>> S3Client::download_object(std::string bucket, std::string key, std::filesystem::path target,
                                                      std::shared_ptr<core::TransferWatch> watch) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.bucket = std::move(bucket);
  exchange.key = std::move(key);
  auto file = std::make_shared<PartFile>(std::move(target));
  BodyPlan plan;
  plan.on_head = [file](const http::Headers&) { return file->open(); };
  plan.on_piece = [file](std::string_view piece) { return file->write(piece); };
  auto reply = co_await impl->send(std::move(exchange), std::move(plan), std::move(watch));
  std::optional<S3Error> failed;
  if (file->error()) {
    failed = S3Error(S3ErrorKind::File, std::nullopt, *file->error());
  } else if (!reply) {
    failed = std::move(reply.error());
  } else if (!file->commit()) {
    failed = S3Error(S3ErrorKind::File, std::nullopt, file->error().value_or(""));
  }
  if (failed) {
    file->discard();
    co_return Unexpected(std::move(*failed));
  }
  co_return Result<void, S3Error>();
}

Task<Result<void, S3Error>> S3Client::put_object(PutObjectRequest request) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.method = "PUT";
  exchange.bucket = std::move(request.bucket);
  exchange.key = std::move(request.key);
  if (request.content_type) exchange.headers.emplace_back("content-type", std::move(*request.content_type));
  for (auto& [name, value] : request.metadata) exchange.headers.emplace_back("x-amz-meta-" + name, std::move(value));
  if (auto* bytes = std::get_if<std::string>(&request.body)) {
    exchange.payload_hash = sha256_hex(*bytes);
    exchange.body = std::move(*bytes);
  } else {
    // A file is read once, while it is sent; its hash would need a pass of its own.
    exchange.payload_hash = std::string(unsigned_payload);
    exchange.body = http::FileBody{std::move(std::get<UploadFile>(request.body).path)};
  }
  BodyPlan plan;
  auto reply = co_await impl->send(std::move(exchange), std::move(plan));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  co_return Result<void, S3Error>();
}

Task<Result<void, S3Error>> S3Client::delete_object(std::string bucket, std::string key) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.method = "DELETE";
  exchange.bucket = std::move(bucket);
  exchange.key = std::move(key);
  BodyPlan plan;
  auto reply = co_await impl->send(std::move(exchange), std::move(plan));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  co_return Result<void, S3Error>();
}

std::string S3Client::debug_text() const {
  return fmt::format("S3Client {{ endpoint: \"{}\", region: \"{}\", credentials: ** redacted ** }}",
                     http::redact_url(impl_->endpoint_text), impl_->region);
}

}  // namespace tessalune::s3

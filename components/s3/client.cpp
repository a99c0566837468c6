#include "s3/client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>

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
// A download is handed to the disk in steps of this size while it arrives, so the disk writes
// as the network reads and the sync that ends the download finds little left to write: left
// to the system, all of a large object waited in memory for that sync, which then took as
// long again as the download and as long as whatever else the disk was busy with.
constexpr std::uint64_t write_behind_bytes = 8u << 20;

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
  // An object's body: a retry after its head goes on where the body broke (Range). Otherwise
  // (a listing) the retry starts over, and `on_restart` forgets what came before.
  bool resumable = false;
  std::function<void()> on_restart;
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
  bool plan_stopped = false;    // the plan refused a piece: never tried again
  bool refused_resume = false;  // a resumed read answered with the whole body again
  std::uint16_t status = 0;
  http::Headers headers;
  std::string error_body;
};

// What the tries of one request have done so far, across them.
struct Tries {
  bool plan_head = false;           // the plan was given the success head
  std::uint64_t delivered = 0;      // body bytes the plan took
  std::optional<std::string> etag;  // of the object whose head the plan took
  http::Headers head;               // that head: what the object's attributes are read from
  // Some try sent its whole request: the service may have acted. Set on the transfer's strand
  // and read when a Stop ends the try, so atomic.
  std::atomic<bool> whole_request_sent = false;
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
    written_ += data.size();
    if (written_ - started_ >= write_behind_bytes) write_behind();
    return true;
  }
  // Starts the disk on the step just written, and waits for the step before the one before
  // to be on it: the pages waiting for the disk stay within a few steps, and the wait is
  // mostly for a write that has long ended. Failures here are left to the final sync.
  void write_behind() {
    const int fd = file_->fd();
    (void)::sync_file_range(fd, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_), SYNC_FILE_RANGE_WRITE);
    if (started_ >= 2 * write_behind_bytes) {
      const std::uint64_t from = waited_, to = started_ - write_behind_bytes;
      if (to > from)
        (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      waited_ = std::max(waited_, to);
    }
    started_ = written_;
  }

  std::filesystem::path target_;
  std::optional<core::PartFile> file_;
  std::uint64_t written_ = 0;  // bytes written to the file
  std::uint64_t started_ = 0;  // of them, handed to the disk
  std::uint64_t waited_ = 0;   // of them, waited for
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
  RetryPolicy retry;

  // Sends one request, again after a passing fault; `watch` (made when none is given) counts its
  // success body (or its upload) and may stop it.
  Task<Result<Reply, S3Error>> send(Exchange exchange, BodyPlan plan, std::shared_ptr<core::TransferWatch> watch = nullptr) const;
  // One try of `send`, awaited in place by it: `exchange` and `plan` live in its frame.
  Task<Result<Reply, S3Error>> try_once(const Exchange& exchange, const BodyPlan& plan,
                                        std::shared_ptr<core::TransferWatch> watch, std::shared_ptr<Tries> tries,
                                        std::shared_ptr<ReplyState> state) const;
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

namespace {

// Whether a failed try is worth another: a passing fault of the service or of the connection.
bool worth_retrying(const S3Error& error, const ReplyState& state) {
  if (state.plan_stopped || state.stopped_after_head || state.refused_resume) return false;
  switch (error.kind()) {
    case S3ErrorKind::Service: {
      static const std::set<std::string, std::less<>> passing = {"SlowDown",         "Throttling",     "ThrottlingException",
                                                                 "RequestTimeout",   "InternalError",  "ServiceUnavailable",
                                                                 "RequestThrottled", "TooManyRequests"};
      const auto status = error.status().value_or(0);
      return passing.contains(error.code()) || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
    }
    case S3ErrorKind::Response: {
      const auto status = error.status().value_or(0);
      // A reply without its error document (a proxy's 502, a head cut off): by its status.
      return status == 0 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
    }
    case S3ErrorKind::Stream: return true;    // the body broke off; the quiet limit is a Stream with its own text
    case S3ErrorKind::Dispatch: return true;  // sent, then the connection broke (a connection never made is not retried)
    default: return false;
  }
}

// The wait before try `attempt` + 1: a random part of base * 2^(attempt - 1), at most the limit.
std::chrono::milliseconds backoff(const RetryPolicy& policy, int attempt) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const double ceiling = std::min<double>(static_cast<double>(policy.max_delay.count()),
                                          static_cast<double>(policy.base_delay.count()) * std::pow(2.0, attempt - 1));
  std::uniform_real_distribution<double> part(0.0, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(ceiling * part(random)));
}

// Waits `delay`, looking at the watch: false when it was stopped meanwhile.
Task<bool> wait_unless_stopped(std::shared_ptr<core::TransferWatch> watch, std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!watch->stopped()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      watch->touch();  // the wait is not the server's silence
      co_return true;
    }
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(watch_interval, until - now));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return false;
}

S3Error cancelled(const Tries& tries) {
  return S3Error(S3ErrorKind::Cancelled, std::nullopt, tries.whole_request_sent ? cancelled_after_sending_text : cancelled_text);
}

std::uint64_t body_length(const http::RequestBody& body) {
  if (const auto* bytes = std::get_if<std::string>(&body)) return bytes->size();
  if (const auto* file = std::get_if<http::FileBody>(&body)) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file->path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
  }
  return 0;
}

}  // namespace

Task<Result<Reply, S3Error>> S3Client::Impl::send(Exchange exchange, BodyPlan plan,
                                                  std::shared_ptr<core::TransferWatch> watch) const {
  if (!watch) watch = std::make_shared<core::TransferWatch>();
  auto tries = std::make_shared<Tries>();
  int failures = 0;  // tries in a row that brought nothing
  for (;;) {
    if (watch->stopped()) co_return Unexpected(cancelled(*tries));
    const std::uint64_t before = tries->delivered;
    auto state = std::make_shared<ReplyState>();
    auto outcome = co_await try_once(exchange, plan, watch, tries, state);
    if (outcome) co_return outcome;
    if (outcome.error().kind() == S3ErrorKind::Cancelled || !worth_retrying(outcome.error(), *state)) co_return outcome;
    if (tries->plan_head && !plan.resumable) {
      // A listing that broke off is read again from its beginning.
      if (plan.on_restart) plan.on_restart();
      tries->plan_head = false;
      tries->delivered = 0;
    }
    if (tries->plan_head && !tries->etag) co_return outcome;  // nothing to check a resumed body against
    if (tries->delivered > before) failures = 0;
    if (++failures >= retry.max_attempts) co_return outcome;
    if (!co_await wait_unless_stopped(watch, backoff(retry, failures))) co_return Unexpected(cancelled(*tries));
  }
}

Task<Result<Reply, S3Error>> S3Client::Impl::try_once(const Exchange& exchange, const BodyPlan& plan,
                                                      std::shared_ptr<core::TransferWatch> watch, std::shared_ptr<Tries> tries,
                                                      std::shared_ptr<ReplyState> state) const {
  if (!endpoint)
    co_return Unexpected(S3Error(S3ErrorKind::Construction, std::nullopt, "invalid endpoint URL: " + endpoint.error()));
  const Address where = address_of(*endpoint, exchange.bucket, exchange.key);
  // A body that broke off goes on where it broke, from the same object only.
  const bool resuming = tries->plan_head;
  SigningRequest signing;
  signing.method = exchange.method;
  signing.canonical_uri = where.canonical_uri;
  signing.query = exchange.query;
  signing.payload_hash = exchange.payload_hash;
  signing.amz_date = amz_date_now();
  signing.region = region;
  signing.headers = {{"host", where.host}, {"x-amz-date", signing.amz_date}, {"x-amz-content-sha256", signing.payload_hash}};
  signing.headers.insert(signing.headers.end(), exchange.headers.begin(), exchange.headers.end());
  if (resuming) {
    signing.headers.emplace_back("if-match", *tries->etag);
    signing.headers.emplace_back("range", fmt::format("bytes={}-", tries->delivered));
  }

  http::Request request;
  request.method = exchange.method;
  request.url = where.url;
  if (!exchange.query.empty()) request.url += "?" + canonical_query(exchange.query);
  for (const auto& [name, value] : signing.headers) request.headers.push_back(http::Header{name, value});
  request.headers.push_back(http::Header{"authorization", authorization(credentials, signing)});
  request.body = exchange.body;  // a copy: a retry sends it again
  const bool uploading = !std::holds_alternative<std::monostate>(request.body);
  if (uploading) {
    const std::uint64_t length = body_length(request.body);
    watch->set_total(length);
    watch->set_received(0);
    request.on_sent = [watch, tries, length](std::uint64_t sent) {
      watch->set_received(sent);
      if (sent >= length) tries->whole_request_sent = true;
    };
    if (length == 0) tries->whole_request_sent = true;
  } else if (exchange.method == "DELETE") {
    tries->whole_request_sent = true;  // a delete is all head
  }

  // Only a body that is read has a size to count against (a HEAD's length is the object's).
  const bool reading = exchange.method == "GET";
  request.on_head = [state, watch, tries, resuming, reading, on_head = plan.on_head](std::uint16_t status,
                                                                                     const http::Headers& headers) {
    watch->touch();
    state->head = true;
    state->status = status;
    state->headers = headers;
    state->success = status >= 200 && status < 300;
    if (!state->success) {
      if (resuming && status == 412) state->refused_resume = true;
      return true;
    }
    if (resuming) {
      // Only the rest of the same object will do; a whole body again cannot be spliced on.
      if (status != 206 && tries->delivered > 0) {
        state->refused_resume = true;
        return false;
      }
      return true;
    }
    if (reading) {
      if (const auto length = object_attributes(headers).content_length; length && *length >= 0)
        watch->set_total(static_cast<std::uint64_t>(*length));
    }
    if (on_head && !on_head(headers)) {
      state->stopped_after_head = true;
      return false;
    }
    tries->plan_head = true;
    tries->head = headers;
    if (const auto etag = http::find_header(headers, "etag")) tries->etag = std::string(*etag);
    return true;
  };
  request.sink = http::BodyCallback([state, watch, tries, on_piece = plan.on_piece](std::string_view piece) {
    if (!state->success) {
      watch->touch();
      if (state->error_body.size() < error_body_cap)
        state->error_body.append(piece.substr(0, error_body_cap - state->error_body.size()));
      return true;
    }
    watch->add(piece.size());
    if (on_piece && !on_piece(piece)) {
      state->plan_stopped = true;
      return false;
    }
    tries->delivered += piece.size();
    return true;
  });

  // The request races its watch: a Cancel, a closing window or a silent server ends it, and the
  // HTTP client then aborts the transfer and closes its connection.
  using namespace boost::asio::experimental::awaitable_operators;
  watch->touch();
  auto sending = http.send(std::move(request));
  auto watching = watch_over(watch, quiet_limit);
  auto raced = co_await (std::move(sending) || std::move(watching));
  if (raced.index() == 1) {
    if (std::get<1>(raced) == Interrupt::Stopped) co_return Unexpected(cancelled(*tries));
    state->plan_stopped = true;  // the quiet limit is already long: no further try
    if (state->head) co_return Unexpected(S3Error(S3ErrorKind::Stream, state->status, quiet_text(quiet_limit)));
    co_return Unexpected(S3Error(S3ErrorKind::Timeout, std::nullopt, quiet_text(quiet_limit)));
  }
  auto sent = std::move(std::get<0>(raced));
  if (!sent) {
    if (state->stopped_after_head) co_return Reply{state->status, std::move(state->headers), true};
    if (state->refused_resume) co_return Unexpected(S3Error(S3ErrorKind::Stream, state->status, object_changed_text));
    if (state->head && state->success)
      co_return Unexpected(S3Error(S3ErrorKind::Stream, state->status, http::describe_request_failure(sent.error())));
    if (state->head)
      co_return Unexpected(S3Error(S3ErrorKind::Response, state->status, http::describe_request_failure(sent.error())));
    // A connection that could not be opened, or a time limit: not a passing fault of a request.
    if (sent.error().is_connect() || sent.error().is_timeout()) state->plan_stopped = true;
    co_return Unexpected(S3Error::from_http(sent.error()));
  }
  if (state->success) co_return Reply{state->status, resuming ? tries->head : std::move(state->headers), false};
  if (state->refused_resume) co_return Unexpected(S3Error(S3ErrorKind::Stream, state->status, object_changed_text));
  if (auto document = parse_error_reply(state->error_body))
    co_return Unexpected(S3Error::service(state->status, std::move(document->code), std::move(document->message),
                                          std::move(document->request_id)));
  co_return Unexpected(S3Error(S3ErrorKind::Response, state->status,
                               fmt::format("the reply {} carries no S3 error document", http::status_text(state->status))));
}

namespace {

// A plan that keeps the whole success body in `body`, up to `cap` bytes.
BodyPlan collect_into(std::shared_ptr<std::string> body, std::shared_ptr<bool> too_large, std::size_t cap) {
  BodyPlan plan;
  plan.on_piece = [body, too_large, cap](std::string_view piece) {
    if (body->size() + piece.size() > cap) {
      *too_large = true;
      return false;
    }
    body->append(piece);
    return true;
  };
  plan.on_restart = [body] { body->clear(); };
  return plan;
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
                                          config.endpoint, parse_endpoint(config.endpoint), config.quiet_limit, config.retry});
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

Task<Result<ListObjectsPage, S3Error>> S3Client::list_objects_v2(ListObjectsRequest request,
                                                                 std::shared_ptr<core::TransferWatch> watch) const {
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
  auto reply = co_await impl->send(std::move(exchange), std::move(plan), std::move(watch));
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
  plan.resumable = true;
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
  plan.resumable = true;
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

Task<Result<void, S3Error>> S3Client::put_object(PutObjectRequest request, std::shared_ptr<core::TransferWatch> watch) const {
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
  auto reply = co_await impl->send(std::move(exchange), std::move(plan), std::move(watch));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  co_return Result<void, S3Error>();
}

Task<Result<void, S3Error>> S3Client::delete_object(std::string bucket, std::string key,
                                                    std::shared_ptr<core::TransferWatch> watch) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.method = "DELETE";
  exchange.bucket = std::move(bucket);
  exchange.key = std::move(key);
  BodyPlan plan;
  auto reply = co_await impl->send(std::move(exchange), std::move(plan), std::move(watch));
  if (!reply) co_return Unexpected(std::move(reply.error()));
  co_return Result<void, S3Error>();
}

Task<Result<bool, S3Error>> S3Client::object_exists(std::string bucket, std::string key,
                                                    std::shared_ptr<core::TransferWatch> watch) const {
  std::shared_ptr<const Impl> impl = impl_;
  Exchange exchange;
  exchange.method = "HEAD";
  exchange.bucket = std::move(bucket);
  exchange.key = std::move(key);
  BodyPlan plan;
  auto reply = co_await impl->send(std::move(exchange), std::move(plan), std::move(watch));
  if (reply) co_return true;
  // A HEAD reply has no error document: a missing object is its status alone.
  if (reply.error().status() == 404) co_return false;
  co_return Unexpected(std::move(reply.error()));
}

std::string S3Client::debug_text() const {
  return fmt::format("S3Client {{ endpoint: \"{}\", region: \"{}\", credentials: ** redacted ** }}",
                     http::redact_url(impl_->endpoint_text), impl_->region);
}

}  // namespace tessalune::s3

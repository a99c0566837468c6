#pragma once
// What the Redis store's sources share (redis_store.cpp: the connection, its databases and the
// pipelines every operation sends; redis_keys.cpp: the key listing; redis_values.cpp: a key's
// detail and value; redis_console.cpp: the console; redis_replies.cpp: the reply readers and
// errors they all use). Not for use outside the store.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/async_mutex.hpp"
#include "kvdb/redis_store.hpp"

namespace tessalune::kvdb {

namespace redis_detail {

using redis::Command;
using redis::Reply;
using redis::ReplyKind;

// How old a page read ahead may be and still be shown: the list asks for it within moments
// while it is read to the end; one asked for later is read again, so it shows the keys as they
// are then.
constexpr auto read_ahead_freshness = std::chrono::seconds(2);

KvError client_error(const redis::RedisError& e);
// "Incompatible type - {what}": a reply not of the shape its command answers.
KvError incompatible(std::string_view what);
KvError stopped();
// "Pipeline failure: [(Index 1, error: ResponseError: ...)]" for the error replies among `replies`.
std::optional<KvError> pipeline_failure(const std::vector<Reply>& replies);
// ASCII letters in upper case, other bytes as they are.
std::string upper_ascii(std::string s);

// A reply element as text: a blob must be valid UTF-8; a status is its text; numbers in decimal.
Result<std::string, KvError> reply_text(const Reply& r);
// A decimal number of at most 20 digits, nothing else.
std::optional<std::uint64_t> decimal(std::string_view s);
bool is_aggregate(const Reply& r);

}  // namespace redis_detail

// The console's own connection and the Stops that end it. `client` is guarded by `guard` (never
// held across a suspension); `opening` lets one line at a time open the connection.
struct RedisStore::Console {
  std::mutex guard;
  std::optional<redis::RedisClient> client;  // none before the first line and after a Stop
  std::uint64_t stops = 0;                   // Stops so far, under `guard`
  core::AsyncMutex opening;
  std::atomic<std::uint64_t> running{0};  // lines waiting for their reply
};

// The listing's next page, asked for as soon as a page is answered so that its SCAN runs while
// that page travels to the key list and the list asks for more. It is used only for the very
// page asked next (namespace, cursor and page size), while it is fresh; a write through this
// store (a deletion, a console line) drops it.
struct RedisStore::ReadAhead {
  using Replies = Result<std::vector<redis::Reply>, KvError>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Replies)>;
  struct Page {
    std::string ns;
    std::uint64_t position = 0, count = 0;
    std::chrono::steady_clock::time_point asked;
    std::shared_ptr<Channel> replies;
  };

  // The page read ahead when it is this one and still fresh; any other is dropped.
  std::shared_ptr<Channel> take(const std::string& ns, std::uint64_t position, std::uint64_t count) {
    std::lock_guard held(guard);
    auto page = std::exchange(next, std::nullopt);
    if (!page || page->ns != ns || page->position != position || page->count != count ||
        std::chrono::steady_clock::now() - page->asked > redis_detail::read_ahead_freshness)
      return nullptr;
    return page->replies;
  }
  void keep(Page page) {
    std::lock_guard held(guard);
    next = std::move(page);
  }
  void drop() {
    std::lock_guard held(guard);
    next.reset();
  }

  std::mutex guard;
  std::optional<Page> next;
};

}  // namespace tessalune::kvdb

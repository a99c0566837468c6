#pragma once
// What the Redis store's sources share (redis_store.cpp: the connection, its databases and the
// pipelines every operation sends; redis_keys.cpp: the key listing; redis_values.cpp: a key's
// detail and value; redis_console.cpp: the console; redis_replies.cpp: the reply readers and
// errors they all use). Not for use outside the store.
#include <chrono>
#include <deque>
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

// The listing's next pages, read as soon as a page is answered so that their SCANs run while
// that page travels to the key list and the list asks for more: a few pages, each asked once
// the one before it is read. A page is used only as the very page asked next (namespace,
// cursor and page size), while it is fresh; any other page asked for, a search, or a write
// through this store (a deletion, a console line) drops them all, and pages still on their
// way then go nowhere.
// A page to read ahead now: its place in the listing, and the generation it belongs to.
struct RedisStore::ReadAheadStart {
  std::string ns;
  std::uint64_t position = 0, count = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Result<std::vector<redis::Reply>, KvError>)>>
      replies;
};

struct RedisStore::ReadAhead {
  using Replies = Result<std::vector<redis::Reply>, KvError>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Replies)>;
  struct Page {
    std::string ns;
    std::uint64_t position = 0, count = 0;
    std::chrono::steady_clock::time_point asked;
    std::shared_ptr<Channel> replies;
    std::optional<std::uint64_t> next;  // where the scan goes on after it, once it is read
  };
  using Start = ReadAheadStart;

  // Pages read ahead of the listing at most: the page asked for next is read by the time it
  // is asked for, even when a page's call takes longer than a SCAN, and the pages read while
  // one call travels go back with its answer (a call from the page costs many SCANs' time).
  // Deep enough that the reading goes on while the page is busy for a while (a draw, an answer
  // read, a collection of its memory, the window handing an answer over: up to a few hundred
  // milliseconds on a busy machine, some hundreds of SCANs' time), where a queue that fills stops
  // the reading until the page comes back: 51,200 keys at most, a few MB of keys of the usual
  // lengths.
  static constexpr std::size_t depth = 512;

  // The page read ahead when it is the one asked for and still fresh: the next of the queue;
  // anything else drops them all. A taken page makes room for one more at the queue's end.
  std::shared_ptr<Channel> take(const std::string& ns, std::uint64_t position, std::uint64_t count, std::optional<Start>& more) {
    std::lock_guard held(guard);
    if (queue.empty()) return nullptr;
    const auto& page = queue.front();
    if (page.ns != ns || page.position != position || page.count != count ||
        std::chrono::steady_clock::now() - page.asked > redis_detail::read_ahead_freshness) {
      drop_locked();
      return nullptr;
    }
    auto replies = page.replies;
    queue.pop_front();
    more = extend_locked();
    return replies;
  }
  // The pages of the queue from `position` on that are read and did not fail, each taken as
  // take() takes one, up to the first that is not (not read yet, failed, stale or another
  // listing's), which stays for its call. Each comes with the replies of its SCAN and DBSIZE.
  std::vector<std::vector<redis::Reply>> take_read(const std::string& ns, std::uint64_t position, std::uint64_t count,
                                                   std::optional<Start>& more) {
    std::lock_guard held(guard);
    std::vector<std::vector<redis::Reply>> pages;
    const auto now = std::chrono::steady_clock::now();
    while (!queue.empty()) {
      auto& page = queue.front();
      // `next` is known only once the page's replies are in its channel and were not a failure.
      if (page.ns != ns || page.position != position || page.count != count || !page.next ||
          now - page.asked > redis_detail::read_ahead_freshness)
        break;
      Replies replies = Unexpected(redis_detail::stopped());
      if (!page.replies->try_receive([&](boost::system::error_code ec, Replies got) {
            if (!ec) replies = std::move(got);
          }) ||
          !replies)
        break;
      position = *page.next;
      pages.push_back(std::move(*replies));
      auto executor = page.replies->get_executor();
      queue.pop_front();
      if (position == 0) break;
      // Every page ahead was taken: the reading ahead goes on from the last one's end.
      if (queue.empty()) {
        more = push_locked(ns, position, count, std::move(executor));
        return pages;
      }
    }
    if (!pages.empty()) more = extend_locked();
    return pages;
  }
  // A listing read from a page not read ahead: its pages ahead start again from `position`.
  Start restart(std::string ns, std::uint64_t position, std::uint64_t count, boost::asio::any_io_executor executor) {
    std::lock_guard held(guard);
    drop_locked();
    return push_locked(std::move(ns), position, count, std::move(executor));
  }
  // A page read ahead has been read: where its scan goes on (0 at the end), and the page after
  // it to read now, if the queue has room and the listing is still this one.
  // A page taken before it was read, with nothing behind it, has the reading go on after it.
  std::optional<Start> read(const Start& start, std::optional<std::uint64_t> next) {
    std::lock_guard held(guard);
    if (start.generation != generation) return std::nullopt;
    bool queued = false;
    for (auto& page : queue) {
      if (page.replies != start.replies) continue;
      page.next = next;
      queued = true;
    }
    if (!queued && queue.empty() && next && *next != 0)
      return push_locked(start.ns, *next, start.count, start.replies->get_executor());
    return extend_locked();
  }
  bool is_current(std::uint64_t generation_read) {
    std::lock_guard held(guard);
    return generation_read == generation;
  }
  void drop() {
    std::lock_guard held(guard);
    drop_locked();
  }

  std::optional<Start> extend_locked() {
    if (queue.empty() || queue.size() >= depth || !queue.back().next || *queue.back().next == 0) return std::nullopt;
    const auto& last = queue.back();
    return push_locked(last.ns, *last.next, last.count, last.replies->get_executor());
  }
  Start push_locked(std::string ns, std::uint64_t position, std::uint64_t count, boost::asio::any_io_executor executor) {
    auto replies = std::make_shared<Channel>(std::move(executor), 1);
    queue.push_back({ns, position, count, std::chrono::steady_clock::now(), replies, std::nullopt});
    return {std::move(ns), position, count, generation, std::move(replies)};
  }
  void drop_locked() {
    queue.clear();
    ++generation;
  }

  std::mutex guard;
  std::deque<Page> queue;
  std::uint64_t generation = 0;  // a drop makes pages on their way stale
};

}  // namespace tessalune::kvdb

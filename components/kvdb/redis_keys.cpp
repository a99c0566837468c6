// The Redis store's key listing: SCAN pages, a search's steps, and the next page read ahead.
#include <algorithm>
#include <chrono>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kvdb/raw_value.hpp"
#include "kvdb/redis_parts.hpp"

namespace tessalune::kvdb {

namespace asio = boost::asio;
using namespace redis_detail;

namespace {

// How long one page of a search goes on scanning for matches before it answers.
constexpr auto search_step_time = std::chrono::milliseconds(250);

// One SCAN step's replies (SCAN, and DBSIZE on a page's first step) into `page`; answers the
// cursor the scan goes on from.
Result<std::uint64_t, KvError> read_scan_step(const std::vector<Reply>& replies, std::uint64_t count, bool first,
                                              KeysPage& page) {
  const Reply& r = replies.front();
  if (!is_aggregate(r) || r.elements.size() != 2 || !is_aggregate(r.elements[1]))
    return Unexpected(incompatible("the SCAN reply is not a cursor and a list of keys"));
  auto next = decimal(r.elements[0].text);
  if (!next) return Unexpected(incompatible("the SCAN cursor is not a number"));
  if (first && replies.size() > 1 && replies.at(1).kind == ReplyKind::Integer)
    page.total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, replies.at(1).integer));
  for (const auto& k : r.elements[1].elements) page.keys.push_back(key_from_bytes(k.text));
  *page.scanned += count;
  return *next;
}

Command scan_command(std::uint64_t position, std::uint64_t count, const std::optional<std::string>& search) {
  Command scan{"SCAN", std::to_string(position), "COUNT", std::to_string(count)};
  if (search) {
    scan.push_back("MATCH");
    scan.push_back(*search);
  }
  return scan;
}

// Where a page's SCAN goes on, from the first bytes of the page's replies: SELECT's "+OK", then
// SCAN's array of two whose first element is the cursor. None where they do not begin so (an
// error reply, a push, bytes cut short): the page's whole replies tell then.
std::optional<std::uint64_t> cursor_at_start(std::string_view bytes) {
  constexpr std::string_view head = "+OK\r\n*2\r\n$";
  if (!bytes.starts_with(head)) return std::nullopt;
  bytes.remove_prefix(head.size());
  const auto eol = bytes.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  const auto length = decimal(bytes.substr(0, eol));
  if (!length || *length == 0 || *length > 20) return std::nullopt;
  bytes.remove_prefix(eol + 2);
  if (bytes.size() < *length + 2 || bytes.substr(*length, 2) != "\r\n") return std::nullopt;
  return decimal(bytes.substr(0, *length));
}

}  // namespace

// Reads one page ahead of the listing on the store's connection. The page after it is asked for
// as soon as this page's cursor is known (while the pages ahead are fewer than their depth): from
// the first bytes of its replies, so the next SCAN runs on the server while this page's keys are
// still read, or else once its replies are read whole. Both happen on the connection's own
// thread, and only then is this page handed to the listing.
void RedisStore::read_page_ahead(redis::RedisClient conn, std::shared_ptr<ReadAhead> ahead, ReadAheadStart start) {
  // A page whose listing was dropped while it waited for its turn is not read.
  if (!ahead->is_current(start.generation)) return;
  std::vector<Command> pipeline;
  pipeline.push_back({"SELECT", start.ns});
  pipeline.push_back(scan_command(start.position, start.count, std::nullopt));
  pipeline.push_back({"DBSIZE"});
  // Both callbacks run on the connection's strand, one after the other.
  struct Step {
    redis::RedisClient conn;
    std::shared_ptr<ReadAhead> ahead;
    ReadAheadStart start;
    std::optional<std::uint64_t> asked_from;  // the cursor the next page was asked from, early
    void go_on(std::optional<std::uint64_t> next) {
      if (auto more = ahead->read(start, next)) read_page_ahead(conn, ahead, std::move(*more));
    }
  };
  auto step = std::make_shared<Step>(Step{conn, std::move(ahead), std::move(start), std::nullopt});
  auto begin = [step](std::string_view bytes) {
    const auto next = cursor_at_start(bytes);
    if (!next) return;
    step->asked_from = next;
    step->go_on(next);
  };
  conn.pipeline_then(
      std::move(pipeline),
      [step](Result<std::vector<Reply>, redis::RedisError> got) {
        ReadAhead::Replies answer;
        std::optional<std::uint64_t> next;
        if (!got) {
          answer = Unexpected(client_error(got.error()));
        } else if (auto failed = pipeline_failure(*got)) {
          answer = Unexpected(std::move(*failed));
        } else {
          got->erase(got->begin());
          const auto& scan = got->front();
          if (is_aggregate(scan) && scan.elements.size() == 2) next = decimal(scan.elements[0].text);
          answer = std::move(*got);
        }
        if (!step->asked_from) {
          // A page that failed ends the reading ahead: the list asks for it again itself.
          step->go_on(next);
        } else if (!answer || next != step->asked_from) {
          // The page after it went out already, from a page that then failed (or read otherwise
          // than its start said): the pages ahead are dropped, so the list reads from this one.
          step->ahead->drop();
        }
        step->start.replies->try_send(boost::system::error_code{}, std::move(answer));
      },
      std::move(begin));
}

void RedisStore::read_ahead(ReadAhead::Start start) const { read_page_ahead(conn_, read_ahead_, std::move(start)); }

Task<Result<KeysPage, KvError>> RedisStore::keys(std::string ns, std::optional<Cursor> cursor, std::uint64_t limit,
                                                 std::optional<std::string> search) const {
  const auto* from = cursor ? std::get_if<NumberCursor>(&*cursor) : nullptr;
  if (cursor && !from) co_return Unexpected(KvError(KvErrorKind::CursorKind, {"Number"}));
  std::uint64_t position = from ? from->position : 0;
  const std::uint64_t count = search && limit <= 1000 ? 1000 : limit;
  KeysPage page;
  page.scanned = 0;
  // A search that matches few keys finds nothing in most steps: steps follow each other until
  // the page has its keys, the scan ends, or `search_step_time` has passed, so a page answers
  // promptly with how far the scan got, and the next page goes on from there.
  const auto began = std::chrono::steady_clock::now();
  bool read_ahead_used = false;
  for (bool first = true;; first = false) {
    std::shared_ptr<ReadAhead::Channel> ahead;
    if (first && !search && position != 0) {
      std::optional<ReadAhead::Start> more;
      ahead = read_ahead_->take(ns, position, count, more);
      if (more) read_ahead(std::move(*more));
    } else if (first) {
      read_ahead_->drop();  // a listing begun again, or a search: the pages ahead are another's
    }
    ReadAhead::Replies replies;
    bool read_ahead = false;
    if (ahead) {
      // A page read already is answered at once; only one still on its way is waited for.
      bool ready = false;
      boost::system::error_code ec;
      ReadAhead::Replies read = Unexpected(stopped());
      ahead->try_receive([&](boost::system::error_code e, ReadAhead::Replies got) {
        ready = true;
        ec = e;
        read = std::move(got);
      });
      if (!ready) std::tie(ec, read) = co_await ahead->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return Unexpected(stopped());
      // A page read ahead that failed is asked for again, so its failure is told as any
      // other request's (a dropped tunnel as the tunnel's).
      read_ahead = read.has_value();
      if (read_ahead) replies = std::move(read);
      read_ahead_used = read_ahead;
    }
    if (!read_ahead) {
      std::vector<Command> commands;
      commands.push_back(scan_command(position, count, search));
      if (first) commands.push_back({"DBSIZE"});
      replies = co_await selected(ns, std::move(commands));
    }
    if (!replies) co_return Unexpected(std::move(replies.error()));
    auto next = read_scan_step(*replies, count, first, page);
    if (!next) co_return Unexpected(std::move(next.error()));
    position = *next;
    if (position == 0 || !search || page.keys.size() >= limit || std::chrono::steady_clock::now() - began >= search_step_time)
      break;
  }
  if (page.total) page.scanned = std::min(*page.scanned, *page.total);
  if (position != 0) page.cursor = NumberCursor{position};
  // The whole listing is read page after page: when this page was not read ahead, its next
  // pages are read ahead from here (the namespace was checked for this one, and the server's
  // database count never changes); when it was, they are on their way already.
  if (position != 0 && !search && !read_ahead_used) {
    auto executor = co_await asio::this_coro::executor;
    read_ahead(read_ahead_->restart(ns, position, count, std::move(executor)));
  }
  co_return page;
}

std::vector<KeysPage> RedisStore::pages_read_ahead(const std::string& ns, const Cursor& after, std::uint64_t limit) const {
  const auto* from = std::get_if<NumberCursor>(&after);
  if (from == nullptr || from->position == 0) return {};
  std::optional<ReadAhead::Start> more;
  auto read = read_ahead_->take_read(ns, from->position, limit, more);
  if (more) read_ahead(std::move(*more));
  std::vector<KeysPage> pages;
  for (const auto& replies : read) {
    KeysPage page;
    page.scanned = 0;
    auto next = read_scan_step(replies, limit, true, page);
    // A reply not of SCAN's shape is left for the page's own call, which tells it as its error.
    if (!next) break;
    if (page.total) page.scanned = std::min(*page.scanned, *page.total);
    if (*next != 0) page.cursor = NumberCursor{*next};
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace tessalune::kvdb

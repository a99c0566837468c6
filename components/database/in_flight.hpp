#pragma once
// The statements a window's HTTP connection has in flight, so that Stop and a close can abort
// them at once instead of waiting for their replies.
//
// Each statement runs on a strand of its own under a cancellation signal of its own; `abort`
// emits every signal (on its strand), the HTTP client abandons the transfer and closes the
// connection it was using, and the statement answers at once, with the client's error for an
// abandoned request (or "The statement was stopped." when it was between requests). Nothing
// blocks: the transfers run on the I/O threads, not on threads of their own.
//
// A statement may carry a tag, the server's name for it (a query id, the address of its next
// page), which `abort` hands back so that the arm can ask the server to cancel it too.
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/result.hpp"
#include "core/task.hpp"
#include "database/arm.hpp"
#include "database/error.hpp"

namespace tessalune::database {

class InFlight {
 public:
  // The answer of a statement aborted between two requests.
  [[nodiscard]] static DatabaseError stopped_error();

  // Runs `task` so that `abort` can end it; `tag` goes back to whoever aborts it. (No defaulted
  // argument on the coroutine: g++ 12 frees a defaulted coroutine argument's strings wrongly.)
  template <class T>
  static Task<Result<T, DatabaseError>> run(std::shared_ptr<InFlight> self, Task<Result<T, DatabaseError>> task) {
    return run(std::move(self), std::move(task), std::string());
  }
  template <class T>
  static Task<Result<T, DatabaseError>> run(std::shared_ptr<InFlight> self, Task<Result<T, DatabaseError>> task,
                                            std::string tag) {
    namespace asio = boost::asio;
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    const std::uint64_t id = self->enter(strand, signal, std::move(tag));
    auto [failure, outcome] = co_await asio::co_spawn(
        strand, std::move(task), asio::bind_cancellation_slot(signal->slot(), asio::as_tuple(asio::use_awaitable)));
    const bool aborted = self->leave(id);
    if (failure) {
      if (aborted) co_return Unexpected(stopped_error());
      std::rethrow_exception(failure);
    }
    co_return std::move(outcome);
  }

  // Aborts every statement in flight (from any thread); answers their tags, one per statement
  // (empty when none runs).
  std::vector<std::string> abort();

  // True while a statement runs (a snapshot).
  [[nodiscard]] bool busy() const;

 private:
  struct Entry {
    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    std::string tag;
    bool aborted = false;
  };
  std::uint64_t enter(boost::asio::strand<boost::asio::any_io_executor> strand,
                      std::shared_ptr<boost::asio::cancellation_signal> signal, std::string tag);
  // Forgets the statement; true when it was aborted.
  bool leave(std::uint64_t id);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Entry> running_;
};

// The cancel of an arm whose server has none to offer: what is in flight is aborted here, and
// the server may still finish it (Unsupported); Idle when nothing was in flight.
[[nodiscard]] CancelOutcome abort_without_server_cancel(InFlight& in_flight);

}  // namespace tessalune::database

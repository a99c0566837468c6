#include "database/concurrent.hpp"

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessalune::database {
namespace {

namespace asio = boost::asio;
using Outcome = Result<void, DatabaseError>;
using Strand = asio::strand<asio::any_io_executor>;

// What the running statements report back. Everything here is touched on one strand only.
struct Flight {
  explicit Flight(Strand s) : strand(s), wake(s) {}
  Strand strand;
  asio::steady_timer wake;
  std::deque<Outcome> finished;
  // A statement's cancellation signal must outlive its run, so signals are reused only once
  // their statement has reported; the flight lives as long as any statement does.
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  std::vector<std::size_t> free_signals;
  std::map<std::uint64_t, std::size_t> running;  // statement id -> its signal
  bool waiting = false;
};

void start_statement(std::shared_ptr<Flight> flight, std::uint64_t id, Task<Outcome> run) {
  std::size_t index;
  if (flight->free_signals.empty()) {
    index = flight->signals.size();
    flight->signals.push_back(std::make_unique<asio::cancellation_signal>());
  } else {
    index = flight->free_signals.back();
    flight->free_signals.pop_back();
  }
  flight->running.emplace(id, index);
  asio::co_spawn(
      flight->strand, std::move(run),
      asio::bind_cancellation_slot(flight->signals[index]->slot(), [flight, id](std::exception_ptr error, Outcome outcome) {
        // A statement that ends after the batch has failed reports to nobody.
        auto entry = flight->running.find(id);
        if (entry == flight->running.end()) return;
        flight->free_signals.push_back(entry->second);
        flight->running.erase(entry);
        if (error) outcome = Unexpected(DatabaseError::task_join("a statement of the batch ended abnormally"));
        flight->finished.push_back(std::move(outcome));
        if (flight->waiting) flight->wake.cancel();
      }));
}

Task<Outcome> run_on_strand(std::shared_ptr<Flight> flight, batch_insert::BatchInsertStatements statements, std::size_t limit,
                            StatementAction action) {
  std::uint64_t next_id = 0;
  bool ended = false;
  for (;;) {
    while (!ended && flight->running.size() < limit) {
      auto next = statements.next_insert_batch();
      if (!next) {
        ended = true;
        break;
      }
      auto run = action(std::move(*next));
      start_statement(flight, next_id++, std::move(run));
    }
    if (flight->finished.empty() && flight->running.empty()) co_return Outcome();
    while (flight->finished.empty()) {
      flight->waiting = true;
      flight->wake.expires_at(asio::steady_timer::time_point::max());
      co_await flight->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      flight->waiting = false;
    }
    auto outcome = std::move(flight->finished.front());
    flight->finished.pop_front();
    if (!outcome) {
      auto others = std::move(flight->running);
      flight->running.clear();
      for (const auto& [id, index] : others) flight->signals[index]->emit(asio::cancellation_type::terminal);
      co_return outcome;
    }
  }
}

}  // namespace

Task<Outcome> execute_concurrently(batch_insert::BatchInsertStatements statements, std::size_t limit, StatementAction action) {
  // The statements' completions and this loop share one strand, so the bookkeeping needs no lock
  // even on a multi-threaded run time.
  auto flight = std::make_shared<Flight>(asio::make_strand(co_await asio::this_coro::executor));
  auto inner = run_on_strand(flight, std::move(statements), limit == 0 ? 1 : limit, std::move(action));
  co_return co_await asio::co_spawn(flight->strand, std::move(inner), asio::use_awaitable);
}

}  // namespace tessalune::database

#pragma once
// The open-connection registry: each window label (compared byte for byte, so letter case
// matters) has at most one slot, either Connecting (the id of the connect in flight) or
// Connected (the window's connection).
//
// | from                  | event                      | to                                 |
// |-----------------------|----------------------------|------------------------------------|
// | no slot               | begin connect              | Connecting (this id)               |
// | Connected             | begin connect              | Connecting (this id); old released |
// | Connecting (other id) | begin connect              | Connecting (this id)               |
// | Connecting (this id)  | finish connect, success    | Connected                          |
// | Connecting (this id)  | finish connect, failure    | no slot                            |
// | any slot              | close                      | no slot                            |
// | any                   | finish connect, stale id   | unchanged; that connect: Cancelled |
//
// A read that comes while the window's connect is in flight (the tree's first read, sent with
// the connect) may wait for that connect (connection_after_connect): it is answered the
// connection that connect made, or NotConnected the moment the slot leaves that connect's
// Connecting by any other way (the connect failed, a newer connect of the window began, the
// window closed). So such a read runs only on the connection of the connect it came behind, and
// none is left waiting once its connect is over or its window gone.
//
// One asynchronous lock guards the map and is held only for a lookup with copy, a removal or a
// slot update — never while an engine is contacted. A connection that leaves the registry is
// released after the lock is let go, on the task that removed it (a run-time thread: the window
// close handler waits through block_on), so a slow client shutdown never stalls another
// window's command and never runs on the user-interface thread.
//
// `Connection` is copied out to commands; copies must be cheap and share the client.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/async_mutex.hpp"
#include "core/result.hpp"
#include "core/task.hpp"
#include "database/error.hpp"

namespace tessalune::database {

struct Connecting {
  std::uint64_t id = 0;
};

template <class Connection>
struct Connected {
  Connection connection;
};

template <class Connection>
using ConnectionSlotOf = std::variant<Connecting, Connected<Connection>>;

template <class Connection>
class BasicConnectionStore {
 public:
  using Slot = ConnectionSlotOf<Connection>;

  BasicConnectionStore() : state_(std::make_shared<State>()) {}

  // A copy of the window's connection; NotConnected when it has none or is still connecting.
  [[nodiscard]] Task<Result<Connection, DatabaseCommandError>> get_window_connection(std::string label) const {
    auto state = state_;
    auto guard = co_await state->lock.lock();
    auto found = state->connections.find(label);
    if (found == state->connections.end()) co_return Unexpected(DatabaseCommandError::not_connected());
    if (auto* connected = std::get_if<Connected<Connection>>(&found->second))
      co_return Result<Connection, DatabaseCommandError>(connected->connection);
    co_return Unexpected(DatabaseCommandError::not_connected());
  }

  // As get_window_connection, except while the window's connect is in flight: then waits for
  // that connect's outcome, and answers the connection it made, or NotConnected where it failed,
  // a newer connect of the window began, or the window closed before it ended.
  [[nodiscard]] Task<Result<Connection, DatabaseCommandError>> connection_after_connect(std::string label) const {
    auto state = state_;
    auto guard = co_await state->lock.lock();
    auto found = state->connections.find(label);
    if (found == state->connections.end()) co_return Unexpected(DatabaseCommandError::not_connected());
    if (auto* connected = std::get_if<Connected<Connection>>(&found->second))
      co_return Result<Connection, DatabaseCommandError>(connected->connection);
    const std::uint64_t id = std::get<Connecting>(found->second).id;
    // The wait is queued under the lock, so the connect's end cannot pass between the look and
    // the queueing; the lock is let go once it is queued. The state travels into the queue only:
    // a wait never keeps the registry alive by itself.
    using Signature = void(std::optional<Connection>);
    std::optional<Connection> outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
        [](auto handler, std::shared_ptr<State> state, std::uint64_t id, core::AsyncMutexGuard guard) {
          auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                          boost::asio::execution::outstanding_work.tracked);
          state->waiting[id].push_back([handler = std::move(handler), home](std::optional<Connection> made) mutable {
            // Resumed on the reader's executor, never inside the call that ended the connect.
            boost::asio::post(
                home, [handler = std::move(handler), made = std::move(made)]() mutable { std::move(handler)(std::move(made)); });
          });
          guard.unlock();
        },
        boost::asio::use_awaitable, std::move(state), id, std::move(guard));
    if (!outcome) co_return Unexpected(DatabaseCommandError::not_connected());
    co_return Result<Connection, DatabaseCommandError>(std::move(*outcome));
  }

  // Removes the window's slot, if any; never fails. Reads waiting for its connect are answered
  // NotConnected.
  Task<void> close_window_connection(std::string label) {
    auto state = state_;
    std::optional<Slot> released;
    std::vector<Waiter> told;
    auto guard = co_await state->lock.lock();
    if (auto node = state->connections.extract(label)) released = std::move(node.mapped());
    if (released && std::holds_alternative<Connecting>(*released))
      told = take_waiting(*state, std::get<Connecting>(*released).id);
    guard.unlock();
    for (auto& waiter : told) waiter(std::nullopt);
    released.reset();  // the client's release, after the lock
  }

  // Draws a fresh id and stores a Connecting slot under the label, replacing (and releasing)
  // any earlier slot. The engine is contacted afterwards, without the lock.
  [[nodiscard]] Task<std::uint64_t> begin_connect(std::string label) {
    auto state = state_;
    const std::uint64_t id = state->connect_counter.fetch_add(1);
    std::optional<Slot> released;
    std::vector<Waiter> told;
    auto guard = co_await state->lock.lock();
    auto [at, inserted] = state->connections.try_emplace(std::move(label), Connecting{id});
    if (!inserted) {
      released = std::exchange(at->second, Slot(Connecting{id}));
      // What waited for the overtaken connect does not run on this one's connection.
      if (std::holds_alternative<Connecting>(*released)) told = take_waiting(*state, std::get<Connecting>(*released).id);
    }
    guard.unlock();
    for (auto& waiter : told) waiter(std::nullopt);
    released.reset();
    co_return id;
  }

  // Keeps `outcome` only when the label's slot is still this connect's; otherwise the new
  // connection (or the failure) is dropped and the connect reports Cancelled.
  [[nodiscard]] Task<Result<void, DatabaseCommandError>> finish_connect(std::string label, std::uint64_t id,
                                                                        Result<Connection, DatabaseError> outcome) {
    auto state = state_;
    std::optional<Result<Connection, DatabaseError>> unwanted;
    auto guard = co_await state->lock.lock();
    std::vector<Waiter> told = take_waiting(*state, id);
    auto found = state->connections.find(label);
    const bool ours = found != state->connections.end() && std::holds_alternative<Connecting>(found->second) &&
                      std::get<Connecting>(found->second).id == id;
    if (!ours) {
      unwanted = std::move(outcome);
      guard.unlock();
      for (auto& waiter : told) waiter(std::nullopt);
      unwanted.reset();  // the overtaken connect's client, released after the lock
      co_return Unexpected(DatabaseCommandError::cancelled());
    }
    if (!outcome) {
      state->connections.erase(found);
      guard.unlock();
      for (auto& waiter : told) waiter(std::nullopt);
      co_return Unexpected(DatabaseCommandError(std::move(outcome.error())));
    }
    found->second = Connected<Connection>{std::move(*outcome)};
    const Connection& made = std::get<Connected<Connection>>(found->second).connection;
    for (auto& waiter : told) waiter(made);
    co_return Result<void, DatabaseCommandError>();
  }

  // Begin connect, run `open` (a callable answering Task<Result<Connection, DatabaseError>>)
  // without the lock, then finish connect.
  template <class Open>
  [[nodiscard]] Task<Result<void, DatabaseCommandError>> connect(std::string label, Open open) {
    const std::uint64_t id = co_await begin_connect(label);
    co_return co_await complete_connect(std::move(label), id, std::move(open));
  }

  // Runs `open` for the connect `id` begun (begin_connect), without the lock, then finishes it.
  // An `open` that throws ends the connect as a failure (what waited for it is answered) before
  // the exception goes on.
  template <class Open>
  [[nodiscard]] Task<Result<void, DatabaseCommandError>> complete_connect(std::string label, std::uint64_t id, Open open) {
    std::optional<Result<Connection, DatabaseError>> outcome;
    std::exception_ptr thrown;
    try {
      outcome.emplace(co_await open());
    } catch (...) {
      thrown = std::current_exception();
    }
    if (thrown) {
      // The text is never shown: the exception is the connect's answer.
      (void)co_await finish_connect(std::move(label), id,
                                    Unexpected(DatabaseError::task_join("the connect ended by an exception")));
      std::rethrow_exception(thrown);
    }
    co_return co_await finish_connect(std::move(label), id, std::move(*outcome));
  }

  // True while a registry operation holds the lock (a snapshot, for tests).
  [[nodiscard]] bool lock_held() const { return state_->lock.is_locked(); }

  // Whether the window has a slot (connecting or connected) at this moment, where the registry is
  // free to look; nullopt while it is busy (a snapshot, for tests).
  [[nodiscard]] std::optional<bool> has_slot_now(const std::string& label) const {
    auto guard = state_->lock.try_lock();
    if (!guard) return std::nullopt;
    return state_->connections.contains(label);
  }

  // How many reads wait for a connect, of any window (a snapshot, for tests).
  [[nodiscard]] Task<std::size_t> reads_waiting() const {
    auto state = state_;
    auto guard = co_await state->lock.lock();
    std::size_t n = 0;
    for (const auto& [id, waiters] : state->waiting) n += waiters.size();
    co_return n;
  }

 private:
  // A read waiting for a connect: told the connection made, or nothing.
  using Waiter = std::move_only_function<void(std::optional<Connection>)>;

  struct State {
    core::AsyncMutex lock;
    std::unordered_map<std::string, Slot> connections;
    std::atomic<std::uint64_t> connect_counter{0};
    // The reads waiting, by the id of the connect they wait for (ids are never drawn twice).
    std::unordered_map<std::uint64_t, std::vector<Waiter>> waiting;
  };

  // The reads waiting for connect `id`, taken out under the lock as the slot leaves that
  // connect's Connecting. Telling one only posts its resumption, so it may be told either side of
  // the lock's release.
  static std::vector<Waiter> take_waiting(State& state, std::uint64_t id) {
    auto node = state.waiting.extract(id);
    return node ? std::move(node.mapped()) : std::vector<Waiter>{};
  }
  // Shared so that an operation in flight keeps the registry's parts alive.
  std::shared_ptr<State> state_;
};

}  // namespace tessalune::database

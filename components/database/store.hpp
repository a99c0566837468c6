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
// One asynchronous lock guards the map and is held only for a lookup with copy, a removal or a
// slot update — never while an engine is contacted. A connection that leaves the registry is
// released after the lock is let go, on the task that removed it (a run-time thread: the window
// close handler waits through block_on), so a slow client shutdown never stalls another
// window's command and never runs on the user-interface thread.
//
// `Connection` is copied out to commands; copies must be cheap and share the client.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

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

  // Removes the window's slot, if any; never fails.
  Task<void> close_window_connection(std::string label) {
    auto state = state_;
    std::optional<Slot> released;
    auto guard = co_await state->lock.lock();
    if (auto node = state->connections.extract(label)) released = std::move(node.mapped());
    guard.unlock();
    released.reset();  // the client's release, after the lock
  }

  // Draws a fresh id and stores a Connecting slot under the label, replacing (and releasing)
  // any earlier slot. The engine is contacted afterwards, without the lock.
  [[nodiscard]] Task<std::uint64_t> begin_connect(std::string label) {
    auto state = state_;
    const std::uint64_t id = state->connect_counter.fetch_add(1);
    std::optional<Slot> released;
    auto guard = co_await state->lock.lock();
    auto [at, inserted] = state->connections.try_emplace(std::move(label), Connecting{id});
    if (!inserted) {
      released = std::exchange(at->second, Slot(Connecting{id}));
    }
    guard.unlock();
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
    auto found = state->connections.find(label);
    const bool ours = found != state->connections.end() && std::holds_alternative<Connecting>(found->second) &&
                      std::get<Connecting>(found->second).id == id;
    if (!ours) {
      unwanted = std::move(outcome);
      guard.unlock();
      unwanted.reset();  // the overtaken connect's client, released after the lock
      co_return Unexpected(DatabaseCommandError::cancelled());
    }
    if (!outcome) {
      state->connections.erase(found);
      co_return Unexpected(DatabaseCommandError(std::move(outcome.error())));
    }
    found->second = Connected<Connection>{std::move(*outcome)};
    co_return Result<void, DatabaseCommandError>();
  }

  // Begin connect, run `open` (a callable answering Task<Result<Connection, DatabaseError>>)
  // without the lock, then finish connect.
  template <class Open>
  [[nodiscard]] Task<Result<void, DatabaseCommandError>> connect(std::string label, Open open) {
    const std::uint64_t id = co_await begin_connect(label);
    Result<Connection, DatabaseError> outcome = co_await open();
    co_return co_await finish_connect(std::move(label), id, std::move(outcome));
  }

  // True while a registry operation holds the lock (a snapshot, for tests).
  [[nodiscard]] bool lock_held() const { return state_->lock.is_locked(); }

 private:
  struct State {
    core::AsyncMutex lock;
    std::unordered_map<std::string, Slot> connections;
    std::atomic<std::uint64_t> connect_counter{0};
  };
  // Shared so that an operation in flight keeps the registry's parts alive.
  std::shared_ptr<State> state_;
};

}  // namespace tessalune::database

/*
 * Keeps a lock flag and a queue of callbacks behind a briefly held std::mutex, and grants
 * ownership by calling a callback with a guard. A request takes a free lock at once or joins the
 * queue; unlocking a guard leads to release(), which serves the front entry. Callbacks run after
 * the internal mutex is dropped, because they may come straight back into the same state.
 */
#include "core/async_mutex.hpp"

#include <boost/asio/error.hpp>

#include <deque>
#include <mutex>

namespace tessalune::core {
namespace detail {

struct AsyncMutexState : std::enable_shared_from_this<AsyncMutexState> {
  struct Entry {
    std::uint64_t id;
    AsyncMutexWaiter waiter;
  };

  std::mutex mutex;
  bool locked = false;
  std::uint64_t next_id = 0;
  std::deque<Entry> waiters;

  static AsyncMutexGuard make_guard(std::shared_ptr<AsyncMutexState> state) { return AsyncMutexGuard(std::move(state)); }

  // Passes the lock to the oldest waiter, or frees it.
  void release() {
    AsyncMutexWaiter next;
    {
      std::lock_guard lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      // `locked` stays true during the handover, so a try_lock that arrives before the callback
      // runs still fails.
      next = std::move(waiters.front().waiter);
      waiters.pop_front();
    }
    // If the callback drops its guard at once, release() runs again inside this call and needs the
    // mutex free.
    next(boost::system::error_code(), make_guard(shared_from_this()));
  }
};

std::optional<AsyncMutexGuard> async_mutex_try_lock(const std::shared_ptr<AsyncMutexState>& state) {
  {
    std::lock_guard lock(state->mutex);
    if (state->locked) return std::nullopt;
    state->locked = true;
  }
  return AsyncMutexState::make_guard(state);
}

std::uint64_t async_mutex_next_id(AsyncMutexState& state) {
  std::lock_guard lock(state.mutex);
  return ++state.next_id;
}

void async_mutex_enqueue(const std::shared_ptr<AsyncMutexState>& state, std::uint64_t id, AsyncMutexWaiter waiter) {
  {
    std::lock_guard lock(state->mutex);
    // Testing and queueing under one lock means a release cannot fall between them and leave this
    // waiter stranded.
    if (state->locked) {
      state->waiters.push_back({id, std::move(waiter)});
      return;
    }
    state->locked = true;
  }
  waiter(boost::system::error_code(), AsyncMutexState::make_guard(state));
}

void async_mutex_cancel(const std::shared_ptr<AsyncMutexState>& state, std::uint64_t id) {
  AsyncMutexWaiter cancelled;
  {
    std::lock_guard lock(state->mutex);
    for (auto it = state->waiters.begin(); it != state->waiters.end(); ++it) {
      if (it->id == id) {
        cancelled = std::move(it->waiter);
        state->waiters.erase(it);
        break;
      }
    }
  }
  // Already handed the lock (or never queued): the holder keeps it.
  if (cancelled) cancelled(boost::asio::error::operation_aborted, AsyncMutexGuard());
}

}  // namespace detail

void AsyncMutexGuard::unlock() noexcept {
  // Emptying state_ first makes a second unlock a no-op, while the local pointer keeps the state
  // alive throughout release().
  if (auto state = std::move(state_)) state->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::AsyncMutexState>()) {}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() { return detail::async_mutex_try_lock(state_); }

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace tessalune::core

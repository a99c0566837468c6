#pragma once
// A first-come-first-served lock for coroutines. Waiters get the lock in the order they asked
// for it: the releasing holder hands it straight to the oldest waiter, so no newcomer can slip
// in between. A waiter whose wait is cancelled (its cancellation slot fires, for instance the
// losing side of `a || b`) leaves the queue and never takes the lock; its `lock()` ends with
// boost::system::system_error (operation_aborted).
//
// The lock state is shared with every guard and waiter, so a guard may outlive its AsyncMutex.
// A waiter resumes on its own executor, never inside the releasing holder's call; a free lock is
// taken at once, without a turn through the caller's executor.
#include "core/task.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessalune::core {

class AsyncMutexGuard;

namespace detail {

struct AsyncMutexState;
using AsyncMutexWaiter = std::move_only_function<void(boost::system::error_code, AsyncMutexGuard)>;

// Queues `waiter` under `id`, or hands it the lock at once when the mutex is free.
void async_mutex_enqueue(const std::shared_ptr<AsyncMutexState>& state, std::uint64_t id, AsyncMutexWaiter waiter);
std::uint64_t async_mutex_next_id(AsyncMutexState& state);
// The lock when it is free (then nobody waits); never waits.
std::optional<AsyncMutexGuard> async_mutex_try_lock(const std::shared_ptr<AsyncMutexState>& state);
// Removes waiter `id` if it is still queued and ends its wait with operation_aborted.
void async_mutex_cancel(const std::shared_ptr<AsyncMutexState>& state, std::uint64_t id);

}  // namespace detail

// Ownership of an AsyncMutex; releasing it (destruction or unlock()) wakes the next waiter.
class [[nodiscard]] AsyncMutexGuard {
 public:
  AsyncMutexGuard() noexcept = default;
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : state_(std::move(other.state_)) {}
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncMutexGuard(const AsyncMutexGuard&) = delete;
  AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;
  ~AsyncMutexGuard() { unlock(); }

  bool owns_lock() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return owns_lock(); }
  // Releases the lock early; a second call does nothing.
  void unlock() noexcept;

 private:
  friend struct detail::AsyncMutexState;
  explicit AsyncMutexGuard(std::shared_ptr<detail::AsyncMutexState> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::AsyncMutexState> state_;
};

class AsyncMutex {
 public:
  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock, in arrival order.
  Task<AsyncMutexGuard> lock() { return lock_state(state_); }
  // Takes the lock when it is free and nobody is waiting; never waits.
  std::optional<AsyncMutexGuard> try_lock();
  // True while a guard holds the lock (a snapshot, for tests and diagnostics).
  bool is_locked() const;
  // How many waiters are queued (a snapshot, for tests and diagnostics).
  std::size_t waiting() const;

 private:
  static Task<AsyncMutexGuard> lock_state(std::shared_ptr<detail::AsyncMutexState> state);
  std::shared_ptr<detail::AsyncMutexState> state_;
};

inline Task<AsyncMutexGuard> AsyncMutex::lock_state(std::shared_ptr<detail::AsyncMutexState> state) {
  // A free lock is taken where the caller stands: a trip through the executor's queue would
  // hand the caller to another of the run time's threads, and that thread's wake-up is most of
  // a short command's time. A caller already told to stop takes the queue's way, which ends it.
  const auto cancelled = (co_await boost::asio::this_coro::cancellation_state).cancelled();
  if (cancelled == boost::asio::cancellation_type::none) {
    if (auto guard = detail::async_mutex_try_lock(state)) co_return std::move(*guard);
  }
  using Signature = void(boost::system::error_code, AsyncMutexGuard);
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
      [](auto handler, std::shared_ptr<detail::AsyncMutexState> state) {
        const std::uint64_t id = detail::async_mutex_next_id(*state);
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr(state), id](boost::asio::cancellation_type) {
            if (auto alive = weak.lock()) detail::async_mutex_cancel(alive, id);
          });
        }
        auto home =
            boost::asio::prefer(boost::asio::get_associated_executor(handler), boost::asio::execution::outstanding_work.tracked);
        detail::async_mutex_enqueue(
            state, id, [handler = std::move(handler), home](boost::system::error_code ec, AsyncMutexGuard guard) mutable {
              // Resume on the waiter's executor; the guard travels with the handler, so a
              // handler destroyed unrun still releases the lock.
              boost::asio::post(home, [handler = std::move(handler), ec, guard = std::move(guard)]() mutable {
                boost::asio::get_associated_cancellation_slot(handler).clear();
                std::move(handler)(ec, std::move(guard));
              });
            });
      },
      boost::asio::use_awaitable, std::move(state));
}

}  // namespace tessalune::core

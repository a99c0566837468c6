#pragma once
// An unbounded first-in first-out queue from any number of senders to one coroutine receiver.
// Sending never waits; receiving waits for the next item, or answers none once the queue is
// empty and every sender is gone. The receiver resumes on its own executor, never inside a
// sender's call.
//
// Ownership: senders and the receiver share the state; a sender counts as gone when its last
// copy is destroyed or reset.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task.hpp"

namespace tessalune::backup {

template <class T>
class AsyncQueue {
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t senders = 0;
    // The receiver's pending wait, wrapped so that calling it posts to the receiver's executor.
    std::move_only_function<void(std::optional<T>)> waiter;
  };

  struct SenderToken {
    std::shared_ptr<State> state;
    explicit SenderToken(std::shared_ptr<State> s) : state(std::move(s)) {
      std::lock_guard lock(state->mutex);
      ++state->senders;
    }
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ~SenderToken() {
      std::move_only_function<void(std::optional<T>)> wake;
      {
        std::lock_guard lock(state->mutex);
        if (--state->senders == 0 && state->items.empty()) wake = std::move(state->waiter);
      }
      if (wake) wake(std::nullopt);
    }
  };

 public:
  class Sender {
   public:
    Sender() = default;
    // Queues `item`; never waits. A reset sender drops it.
    void send(T item) const {
      if (!token_) return;
      State& s = *token_->state;
      std::move_only_function<void(std::optional<T>)> wake;
      {
        std::lock_guard lock(s.mutex);
        if (s.waiter) {
          wake = std::move(s.waiter);
          s.waiter = nullptr;
        } else {
          s.items.push_back(std::move(item));
          return;
        }
      }
      wake(std::move(item));
    }
    void reset() { token_.reset(); }
    explicit operator bool() const { return token_ != nullptr; }

   private:
    friend class AsyncQueue;
    explicit Sender(std::shared_ptr<SenderToken> token) : token_(std::move(token)) {}
    std::shared_ptr<SenderToken> token_;
  };

  class Receiver {
   public:
    Receiver() = default;
    // The next item, or none when the queue is empty and every sender has gone.
    Task<std::optional<T>> receive() {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->items.empty()) {
          T item = std::move(state_->items.front());
          state_->items.pop_front();
          co_return item;
        }
        if (state_->senders == 0) co_return std::nullopt;
      }
      // Named before the co_await: g++ 12 destroys a capturing temporary there twice.
      auto initiation = [state = state_](auto handler) {
        auto executor =
            boost::asio::prefer(boost::asio::get_associated_executor(handler), boost::asio::execution::outstanding_work.tracked);
        auto wake = [executor, h = std::move(handler)](std::optional<T> item) mutable {
          boost::asio::post(executor, [h = std::move(h), item = std::move(item)]() mutable { std::move(h)(std::move(item)); });
        };
        std::optional<T> ready;
        bool now = false;
        {
          std::lock_guard lock(state->mutex);
          if (!state->items.empty()) {
            ready = std::move(state->items.front());
            state->items.pop_front();
            now = true;
          } else if (state->senders == 0) {
            now = true;
          } else {
            state->waiter = std::move(wake);
          }
        }
        if (now) wake(std::move(ready));
      };
      co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<T>)>(
          std::move(initiation), boost::asio::use_awaitable);
    }

   private:
    friend class AsyncQueue;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A new queue: its first sender and its receiver. Copies of the sender share one count.
  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(std::make_shared<SenderToken>(state)), Receiver(state)};
  }
};

}  // namespace tessalune::backup

#pragma once
// The blocking pool: file I/O, password hashing, driver calls and other work that would stall
// an I/O thread run here. Every execution context gets its own pool (created on first use,
// grown on demand up to `max_threads`, joined when the context is destroyed), so
// `run_blocking` works under the product's run time and under a test's own io_context alike.
//
// A task that throws is "panicked"; one whose pool shut down before it ran never resumes its
// caller. Either way the awaiting coroutine sees a `JoinError`, never an exception.
//
// At the program's exit the run time ends its pools before the exit handlers run
// (`finish_blocking_pools`): the jobs not yet started are dropped and the running ones are waited
// for, so none is left using a library's or a function-static's state that exit destroys.
#include "core/result.hpp"
#include "core/task.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessalune::core {

// How a task on the blocking pool ended abnormally.
class JoinError {
 public:
  enum class Kind : unsigned char { Panicked, Cancelled };

  static JoinError panicked(std::string message) { return JoinError(Kind::Panicked, std::move(message)); }
  static JoinError cancelled() { return JoinError(Kind::Cancelled, {}); }

  Kind kind() const noexcept { return kind_; }
  bool is_panic() const noexcept { return kind_ == Kind::Panicked; }
  bool is_cancelled() const noexcept { return kind_ == Kind::Cancelled; }
  // The exception's own text; empty when it carried none.
  const std::string& message() const noexcept { return message_; }
  // "task panicked with message \"{}\"", "task panicked" (no text), or "task was cancelled".
  std::string display() const;

 private:
  JoinError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

namespace detail {

// The pool attached to one execution context. A subsystem that must never wait behind the
// others' work derives its own pool (with its own key_type, id and of()) and runs on it with
// run_blocking_on.
class BlockingPool : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline boost::asio::execution_context::id id;

  // Threads are started while every running one is busy, up to this many.
  static constexpr std::size_t default_max_threads = 64;

  explicit BlockingPool(boost::asio::execution_context& context);
  ~BlockingPool() override;

  static BlockingPool& of(boost::asio::execution_context& context);

  void set_max_threads(std::size_t max_threads);
  // Queues `job`; after shutdown it is destroyed without running.
  void submit(std::move_only_function<void()> job);

  // The pool's end in steps (hold_blocking_pools, finish_blocking_pools): it starts no job from
  // `hold` on, though it still queues them; `stop_taking` closes it and hands back the jobs not
  // yet started, for the caller to drop; then the running ones are waited for until `deadline`,
  // and the threads joined once none runs. False when one still ran then.
  void hold();
  std::deque<std::move_only_function<void()>> stop_taking();
  bool wait_running(std::chrono::steady_clock::time_point deadline);

 private:
  void shutdown() override;
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;  // a job ended while stopping
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::size_t max_threads_ = default_max_threads;
  bool holding_ = false;
  bool stopping_ = false;
};

template <class R, class F>
Result<R, JoinError> invoke_catching(F& fn) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (const std::exception& e) {
    return Unexpected(JoinError::panicked(e.what()));
  } catch (...) {
    return Unexpected(JoinError::panicked({}));
  }
}

// The end of every blocking pool of `context` (the shared one and those derived from it), in
// two steps around the stop of the context's own threads. From `hold_blocking_pools` on no job
// starts (one handed over meanwhile is queued); `finish_blocking_pools`, called once no thread
// runs the context's handlers, closes the pools, drops the jobs not yet started (their callers
// never resume) and waits for the running ones until `deadline`. False when one still ran then:
// it is left running, and whatever it uses must outlive it.
void hold_blocking_pools(boost::asio::execution_context& context);
bool finish_blocking_pools(boost::asio::execution_context& context, std::chrono::steady_clock::time_point deadline);

}  // namespace detail

// Caps the number of blocking threads of `context` (the product sets it once at start-up).
void set_blocking_threads(boost::asio::execution_context& context, std::size_t max_threads);

// Runs `fn` on the `Pool` (a BlockingPool or one derived from it) of the awaiting
// coroutine's context and resumes on the coroutine's executor with its result, or with a
// JoinError when it threw. `fn` is taken by value and must not refer to the caller's locals.
template <class Pool, class F>
Task<Result<std::invoke_result_t<F&>, JoinError>> run_blocking_on(F fn) {
  using R = std::invoke_result_t<F&>;
  using Out = Result<R, JoinError>;
  auto executor = co_await boost::asio::this_coro::executor;
  detail::BlockingPool* pool = &Pool::of(executor.context());
  Out out = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Out)>(
      [pool](auto handler, F job) {
        // Outstanding work keeps the caller's context running while the job is away.
        auto home =
            boost::asio::prefer(boost::asio::get_associated_executor(handler), boost::asio::execution::outstanding_work.tracked);
        pool->submit([handler = std::move(handler), job = std::move(job), home]() mutable {
          Out result = detail::invoke_catching<R>(job);
          boost::asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      boost::asio::use_awaitable, std::move(fn));
  co_return out;
}

// run_blocking_on the shared blocking pool.
template <class F>
Task<Result<std::invoke_result_t<F&>, JoinError>> run_blocking(F fn) {
  return run_blocking_on<detail::BlockingPool>(std::move(fn));
}

}  // namespace tessalune::core

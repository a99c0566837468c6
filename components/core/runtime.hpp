#pragma once
// The process's asynchronous run time: one io_context run by a few threads, with its blocking
// pool (core/blocking.hpp). Every command body and background task runs on it.
//
// Spawned tasks own their failures: an exception that escapes one is written to the standard
// error stream and goes no further (it never ends the process).
#include "core/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tessalune::core {

class Runtime {
 public:
  // `io_threads` 0 picks a small number from the processors the process may run on (2 to 4).
  explicit Runtime(unsigned io_threads = 0);
  // Stops the threads; tasks still suspended are destroyed with the context.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor() noexcept { return io_.get_executor(); }
  boost::asio::io_context& context() noexcept { return io_; }
  unsigned thread_count() const noexcept { return static_cast<unsigned>(threads_.size()); }

  // Stops running handlers and joins the threads; idempotent.
  void shutdown();

  // The run time's end at the process's exit, before the exit handlers and static destructors
  // run: the threads are stopped and joined, the blocking pools' jobs not yet started dropped,
  // the running ones waited for up to `bound`, and then the tasks still suspended are destroyed,
  // while everything they use is still there. The run time runs nothing after it. False when a
  // blocking job still ran at the bound: it is left running (nothing of the run time is
  // destroyed), and the process must end without its exit handlers (std::_Exit), which would
  // destroy state the job may be using.
  bool end(std::chrono::steady_clock::duration bound);

 private:
  // An io_context whose services (the suspended tasks' handlers with them) can be shut down
  // before it is destroyed.
  class Context : public boost::asio::io_context {
   public:
    using boost::asio::execution_context::shutdown;
  };
  Context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

namespace detail {
// Reports an exception that escaped a spawned task.
void report_escaped(std::exception_ptr error) noexcept;
}  // namespace detail

// Starts `task` on `executor` and forgets it; its result is dropped.
template <class T>
void spawn(boost::asio::any_io_executor executor, Task<T> task) {
  boost::asio::co_spawn(std::move(executor), std::move(task), [](std::exception_ptr error, auto&&...) {
    if (error) detail::report_escaped(error);
  });
}

// Runs `task` on the run time and waits for it on the calling thread, which must not be one of
// the run time's own threads. An exception from the task is rethrown here.
template <class T>
T block_on(Runtime& runtime, Task<T> task) {
  return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
}

// Runs `task` to completion on the calling thread with an io_context of its own (for tests and
// for short command-line work). An exception from the task is rethrown here.
template <class T>
T run_until_complete(Task<T> task) {
  boost::asio::io_context io;
  if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
  } else {
    // Asio hands a task's value on through a default-made slot; an optional carries any type.
    auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
    auto future = boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
    io.run();
    return *future.get();
  }
}

// Suspends the calling coroutine for `duration`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace tessalune::core

#pragma once
// Running a coroutine to its end from a test's own thread, on the context the test chose:
//
//   run(task)              an io_context of its own, run until nothing is left on it (the
//                          task's spawned work and closes included)
//   run_on(io, task)       the test's io_context, driven from this thread only until the task
//                          ends: what the task leaves there (a pooled connection's wait, a
//                          scripted server's accept loop, a close in the background) stays for
//                          the next call or for the test to drive
//   run_on(runtime, task)  the threads of a run time, for code that must run where the
//                          product runs it (several threads, a blocking pool), waited for here
//
// Each rethrows the task's exception and carries any result type, default-constructible or not.
// A fixture whose cases all run on one context names it once: `Runner run{io};`, declared after
// the context, and its cases call `run(task)`.
#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.hpp"
#include "core/task.hpp"

namespace tessalune::testsupport {

namespace detail {
// Asio hands a task's value on through a default-made slot; an optional carries any type.
template <class T>
Task<std::optional<T>> carried(Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace detail

// Starts `task` on `io`; it runs only while the test drives the context.
template <class T>
std::future<std::optional<T>> start_on(boost::asio::io_context& io, Task<T> task) {
  return boost::asio::co_spawn(io, detail::carried(std::move(task)), boost::asio::use_future);
}
inline std::future<void> start_on(boost::asio::io_context& io, Task<void> task) {
  return boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
}

// Whether the task behind `started` has ended.
template <class T>
bool ready(const std::future<T>& started) {
  return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Runs `io` from this thread until `started` has ended.
template <class T>
void drive(boost::asio::io_context& io, const std::future<T>& started) {
  while (!ready(started)) {
    io.restart();  // a context that ran out of work stays stopped until restarted
    io.run_one_for(std::chrono::milliseconds(20));
  }
}

template <class T>
T run_on(boost::asio::io_context& io, Task<T> task) {
  auto started = start_on(io, std::move(task));
  drive(io, started);
  if constexpr (std::is_void_v<T>)
    started.get();
  else
    return std::move(*started.get());
}

template <class T>
T run_on(core::Runtime& runtime, Task<T> task) {
  if constexpr (std::is_void_v<T>)
    core::block_on(runtime, std::move(task));
  else
    return std::move(*core::block_on(runtime, detail::carried(std::move(task))));
}

template <class T>
T run(Task<T> task) {
  return core::run_until_complete(std::move(task));
}

// `run_on` bound to one context, for a fixture whose cases run every task there.
class Runner {
 public:
  explicit Runner(boost::asio::io_context& io) : io_(&io) {}
  explicit Runner(core::Runtime& runtime) : runtime_(&runtime) {}

  template <class T>
  T operator()(Task<T> task) const {
    if (io_) return run_on(*io_, std::move(task));
    return run_on(*runtime_, std::move(task));
  }

 private:
  boost::asio::io_context* io_ = nullptr;
  core::Runtime* runtime_ = nullptr;
};

}  // namespace tessalune::testsupport

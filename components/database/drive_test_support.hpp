#pragma once
// Shared by the engine layer's tests that start a statement, stop or close it while it runs, and
// watch what follows: the statement runs on the test's io_context while the test drives it.
#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/task.hpp"

namespace tessalune::database::testing {

// Starts `task` on `io`; it runs only while the test drives the context.
template <class T>
std::future<std::optional<T>> start_on(boost::asio::io_context& io, Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  return boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
}

// Runs `io` until `done` holds; false when `limit` passes first.
inline bool drive_until(boost::asio::io_context& io, const std::function<bool()>& done,
                        std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_one_for(std::chrono::milliseconds(20));
  }
  return true;
}

template <class T>
bool ready(const std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace tessalune::database::testing

#pragma once
// The coroutine's form of `eventually` (testsupport.hpp), for a test that waits for a state
// inside a task running on the run time.
#include <chrono>

#include "core/runtime.hpp"
#include "core/task.hpp"

namespace tessalune::testsupport {

// Polls `holds` (a task answering whether the state is there) until it is or `limit` has
// passed, waiting on the run time between looks, and answers whether it held.
template <class Holds>
Task<bool> eventually_async(Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (co_await holds()) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await core::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tessalune::testsupport

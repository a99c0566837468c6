#include "core/runtime.hpp"

#include "core/blocking.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tessalune::core {

namespace {

// The processors this process may run on: those of its affinity, which a machine shared out by
// processor (a container's share, a program started pinned) gives fewer than it has; else all
// the system has.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

Runtime::Runtime(unsigned io_threads) {
  // Sized by the processors the program may use, not all the machine's: pinned to two, four
  // threads passed a large answer's reads between them, and its rows were drawn in 0.91-0.99 of
  // the time with two.
  if (io_threads == 0) io_threads = std::clamp(usable_processors() / 2, 2u, 4u);
  work_.emplace(io_.get_executor());
  threads_.reserve(io_threads);
  for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

bool Runtime::end(std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // No job starts from here on, and then the handlers stop: none is left to run beside what
  // follows, and a job handed over meanwhile waits in its queue to be dropped with the others.
  detail::hold_blocking_pools(io_);
  shutdown();
  if (!detail::finish_blocking_pools(io_, deadline)) return false;
  // What no thread runs any more goes now: the suspended tasks and the handlers that would have
  // resumed them (the ended jobs' answers among them).
  io_.shutdown();
  return true;
}

namespace detail {

void report_escaped(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "background task failed\n");
  }
}

}  // namespace detail

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tessalune::core

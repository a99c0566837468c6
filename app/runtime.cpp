#include "app/runtime.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tessalune::app {

namespace {
constexpr unsigned max_threads = 4;  // command bodies wait on I/O, not on the processor

struct Runtime {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 2u, max_threads);
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};
}  // namespace

boost::asio::any_io_executor async_executor() {
  static Runtime runtime;
  return runtime.io.get_executor();
}

}  // namespace tessalune::app

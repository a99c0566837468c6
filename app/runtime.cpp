#include "app/runtime.hpp"

#include <boost/asio/io_context.hpp>

#include "core/runtime.hpp"

namespace tessalune::app {

boost::asio::any_io_executor async_executor() {
  // The process's one run time, started on first use; it lives until the program exits.
  static core::Runtime runtime;
  return runtime.executor();
}

bool on_async_runtime() {
  const auto executor = async_executor();
  const auto* io = executor.target<boost::asio::io_context::executor_type>();
  return io != nullptr && io->running_in_this_thread();
}

}  // namespace tessalune::app

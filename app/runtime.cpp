#include "app/runtime.hpp"

#include "core/runtime.hpp"

namespace tessalune::app {

boost::asio::any_io_executor async_executor() {
  // The process's one run time, started on first use; it lives until the program exits.
  static core::Runtime runtime;
  return runtime.executor();
}

}  // namespace tessalune::app

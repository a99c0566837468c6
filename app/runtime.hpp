#pragma once
// The shell's shared async run time, started on first use: every asynchronous command body
// runs on it as a task of its own.
#include <boost/asio/any_io_executor.hpp>

namespace tessalune::app {

boost::asio::any_io_executor async_executor();

// Whether the calling thread is one of that run time's own.
bool on_async_runtime();

}  // namespace tessalune::app

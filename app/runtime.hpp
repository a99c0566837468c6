#pragma once
// The shell's shared async run time, started on first use: every asynchronous command body
// runs on it as a task of its own.
#include <boost/asio/any_io_executor.hpp>

#include "core/task.hpp"

namespace tessalune::app {

boost::asio::any_io_executor async_executor();

// Whether the calling thread is one of that run time's own.
bool on_async_runtime();

// Starts `task` on the run time with its first steps taken on the calling thread, up to its
// first wait; whatever follows a wait runs on the run time's threads, as a task spawned there
// would. A task that finishes without waiting is over when this returns, so it costs no
// thread's wake-up. Only for a task whose first steps never block (no file, no lock held
// while another waits for a server, no long text worked through): the caller may be the UI
// thread. An exception that escapes the task is reported as core::spawn reports one.
void spawn_here(Task<void> task);

}  // namespace tessalune::app

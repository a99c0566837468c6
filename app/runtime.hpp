#pragma once
// The shell's shared async run time, started on first use: every asynchronous command body
// runs on it as a task of its own.
#include <chrono>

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

// How long the program's exit waits for work still running on the run time's blocking pools: a
// driver being checked and loaded, a file's open, a store write. A job that can take longer (a
// connect to a server that does not answer, a driver downloaded from a slow origin, a keyring
// prompt) is left to the process's end.
inline constexpr std::chrono::milliseconds exit_wait{3000};

// The run time's end as the process exits (core::Runtime::end), called once every window is
// gone and before the exit handlers and static destructors run. It returns once the run time
// has ended; where a job still runs after `bound`, it ends the process at once with
// `exit_code` (the standard streams flushed), without the exit handlers that would destroy
// what the job is using.
void end_async_runtime(int exit_code, std::chrono::steady_clock::duration bound = exit_wait);

}  // namespace tessalune::app

#pragma once
// The servers a test binary still runs (every ServerProcess not yet stopped), for a binary that
// ends in the middle of a case (case_limit.cpp): its servers must not outlive it.
namespace tessalune::testsupport {

// Kills the process group of each at once. Safe to call from any thread.
void kill_running_servers() noexcept;

}  // namespace tessalune::testsupport

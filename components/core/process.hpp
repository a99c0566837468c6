#pragma once
// Child processes for the dump tools: started with posix_spawnp, standard output and standard
// error optionally piped back, standard input inherited, no shell involved. The child gets a
// copy of this process's environment with the caller's variables laid over it (a password
// variable lives only there, never in this process's own environment), default signal
// handling and an empty signal mask. A variable set here only for the helper processes that a
// library starts from this process's environment (set_for_helpers_only) is given to the child
// as the user's session had it.
//
// Ownership: a Child owns its pipe ends and its pidfd; destroying it closes them but neither
// kills nor reaps the process (a backup whose runner is dropped keeps its tool running).
#include "core/result.hpp"
#include "core/task.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalune::core {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct SpawnOptions {
  // A bare name is looked up in PATH; a name with a "/" is used as it is.
  std::string program;
  // The arguments after the program name, each passed exactly as given.
  std::vector<std::string> args;
  // Variables set (or replaced) on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
};

// Why a child could not be started: "program not found" for a bare name missing from PATH,
// otherwise the operating system's message.
struct SpawnError {
  std::string message;
  const std::string& display() const noexcept { return message; }
};

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const noexcept { return code == 0; }
};

class Child {
 public:
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  ~Child() = default;

  pid_t pid() const noexcept { return pid_; }
  // The read ends of the pipes (empty when not piped or already taken).
  UniqueFd take_stdout() noexcept { return std::move(stdout_); }
  UniqueFd take_stderr() noexcept { return std::move(stderr_); }

  // Sends SIGKILL unless the process has been reaped already; true when a signal was sent.
  bool kill() noexcept;
  // Blocks until the process ends and reaps it; a second call answers the same status.
  Result<ExitStatus, std::string> wait();
  // Reaps the process if it has ended, without blocking.
  Result<std::optional<ExitStatus>, std::string> try_wait();
  // Waits on the calling coroutine's executor (through the pidfd) and reaps the process.
  // The Child must stay alive until this completes.
  Task<Result<ExitStatus, std::string>> async_wait();

 private:
  friend Result<Child, SpawnError> spawn_process(const SpawnOptions& options);
  Child() = default;
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
};

[[nodiscard]] Result<Child, SpawnError> spawn_process(const SpawnOptions& options);

// A variable this process set in its own environment for the helper processes that a library
// it uses starts from that environment (WebKit's web processes), in place of `session_value`:
// what the user's session had, none when it had none. Set before any child is started.
void set_for_helpers_only(std::string name, std::optional<std::string> session_value);
// Those variables, each with the value the user's session had.
std::vector<std::pair<std::string, std::optional<std::string>>> helpers_only_variables();

}  // namespace tessalune::core

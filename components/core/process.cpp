/*
 * Starts child processes and collects their exit statuses. spawn_process refuses texts with a NUL,
 * opens the requested pipes, builds the arguments and environment, and hands the pid, a pidfd and
 * the pipes' read ends to a Child. The Child's methods share a cached status: once it is set, the
 * pid is neither signalled nor waited for again, since the system may have given it to another
 * process. A mutex guards the list of helper-only variables, which is read at each spawn.
 */
#include "core/process.hpp"

#include "core/c_text.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace tessalune::core {

// Closes the held descriptor before taking the new one, so `fd` must not be the one already held.
// A negative value leaves the object empty.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Decodes the raw waitpid word. A child that exits with 3 gets only `code` 3; one ended by SIGKILL
// gets only `signal` 9.
ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

std::string os_message(int error) { return std::strerror(error); }

// Ties the destroy call to scope, so each return of spawn_process after this point releases the
// actions.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::mutex helpers_only_mutex;
std::vector<std::pair<std::string, std::optional<std::string>>> helpers_only;

// The environment of this process, each variable set only for its helpers as the user's session
// had it, with `extra` laid over it.
std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  // `vars` holds the values and `order` the sequence in which names were first seen, because the
  // map alone would sort them.
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    // emplace does not overwrite, so the first entry wins when a name occurs twice in `environ`.
    if (vars.emplace(name, std::string(entry.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, session_value] : helpers_only_variables()) {
    if (!session_value) {
      vars.erase(name);
    } else if (vars.insert_or_assign(name, *session_value).second) {
      order.push_back(name);
    }
  }
  for (const auto& [name, value] : extra) {
    if (vars.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) {
    // A name erased above is still listed in `order`, so it is looked up and left out here.
    if (auto it = vars.find(name); it != vars.end()) out.push_back(name + "=" + it->second);
  }
  return out;
}

}  // namespace

// Records what helpers should see for `name`; an empty optional removes the variable from their
// environment. A second call for the same name replaces the value. This process's own environment
// is not changed.
void set_for_helpers_only(std::string name, std::optional<std::string> session_value) {
  std::lock_guard lock(helpers_only_mutex);
  for (auto& [known, value] : helpers_only) {
    if (known == name) {
      value = std::move(session_value);
      return;
    }
  }
  helpers_only.emplace_back(std::move(name), std::move(session_value));
}

// Returns a copy, so a spawn can go through the list without holding the lock.
std::vector<std::pair<std::string, std::optional<std::string>>> helpers_only_variables() {
  std::lock_guard lock(helpers_only_mutex);
  return helpers_only;
}

Result<Child, SpawnError> spawn_process(const SpawnOptions& options) {
  // The child sees C strings: a text cut at a NUL would run it on something else than asked.
  if (auto refused = nul_refusal("the program", options.program)) return Unexpected(SpawnError{std::move(*refused)});
  for (const auto& a : options.args)
    if (auto refused = nul_refusal("an argument", a)) return Unexpected(SpawnError{std::move(*refused)});
  for (const auto& [name, value] : options.env)
    if (auto refused = nul_refusal("an environment variable", name + value)) return Unexpected(SpawnError{std::move(*refused)});
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return Unexpected(SpawnError{os_message(errno)});
  // Ownership starts at once, so a failure of the second pipe2 closes the first pair. The write
  // ends close when this function returns; otherwise the parent's own copy would keep the reader
  // from seeing end of file.
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (options.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) return Unexpected(SpawnError{os_message(errno)});
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  FileActions fa;
  // Both pipe ends are close-on-exec, but dup2 gives the child a copy without that flag on its
  // standard output.
  if (out_write) posix_spawn_file_actions_adddup2(&fa.actions, out_write.get(), STDOUT_FILENO);
  if (err_write) posix_spawn_file_actions_adddup2(&fa.actions, err_write.get(), STDERR_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = merged_environment(options.env);
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must stay unchanged until the spawn call
  // returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with default signal handling and an empty mask, whatever this process
  // ignores or blocks (an ignored SIGPIPE would keep a dump tool writing into a closed pipe).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigset_t empty;
  sigfillset(&defaults);
  // The action of SIGKILL and SIGSTOP cannot be set, so they are left out of the set.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  // Without these flags the signal set and the mask above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // posix_spawnp looks a bare name up in PATH and runs a name with a "/" as it is.
  const bool bare = options.program.find('/') == std::string::npos;
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int rc = ::posix_spawnp(&pid, options.program.c_str(), &fa.actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (bare && rc == ENOENT) return Unexpected(SpawnError{"program not found"});
    return Unexpected(SpawnError{os_message(rc)});
  }

  Child child;
  child.pid_ = pid;
  // The child has not been waited for yet, so its pid cannot have been reused. If the call fails,
  // the -1 leaves pidfd_ empty and the methods below fall back to the pid.
  child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  return child;
}

// Only sends the signal; the child must still be waited for. The check on pid_ matters because
// ::kill with 0 or -1 addresses a group of processes or all it may reach.
bool Child::kill() noexcept {
  if (status_ || pid_ <= 0) return false;
  // Through the pidfd the signal can only reach this child, even if its pid were reused.
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0) == 0;
  return ::kill(pid_, SIGKILL) == 0;
}

// Blocks until the child ends, retrying when a signal interrupts. The status is kept because a
// child can be reaped only once; a second waitpid would fail.
Result<ExitStatus, std::string> Child::wait() {
  if (status_) return *status_;
  int raw = 0;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) >= 0) break;
    if (errno != EINTR) return Unexpected(os_message(errno));
  }
  status_ = status_of(raw);
  return *status_;
}

Result<std::optional<ExitStatus>, std::string> Child::try_wait() {
  if (status_) return status_;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r < 0) return Unexpected(os_message(errno));
  // Still running: a success holding an empty optional, distinct from an error.
  if (r == 0) return std::optional<ExitStatus>();
  status_ = status_of(raw);
  return status_;
}

// Suspends the coroutine until the child ends, after which wait() reaps it without delay. With no
// pidfd there is nothing to watch, and wait() blocks the calling thread instead.
Task<Result<ExitStatus, std::string>> Child::async_wait() {
  if (!status_ && pidfd_) {
    // The pidfd turns readable when the process ends; a duplicate keeps the descriptor ours.
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::posix::stream_descriptor ready(executor, ::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
    co_await ready.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
  }
  co_return wait();
}

}  // namespace tessalune::core

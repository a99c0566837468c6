#pragma once
// Helpers for tests that start real servers on loopback: free ports, temporary folders that
// clean up after themselves, and server processes that are stopped (their whole process
// group) when the test ends. Used only by tests; failures come back as texts meant for the
// test's failure message.
#include "core/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tessalune::testsupport {

// A TCP port on 127.0.0.1 that was free at the time of the call.
std::uint16_t free_port();

// Polls `holds` until it is true or `limit` has passed, and answers whether it held: a test
// waits for the state it checks, never a fixed time, however slow the machine.
template <class Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads exactly `n` bytes from the blocking socket or pipe `fd` into `out`; false when the
// stream ends or fails first.
bool read_exact(int fd, void* out, std::size_t n);

// A socket listening on 127.0.0.1 at a port the system chose, for a scripted server's own
// accept loop; the caller closes `fd`. Throws when the system refuses one.
struct LoopbackListener {
  int fd;
  std::uint16_t port;
};
LoopbackListener listen_loopback(int backlog = 16);

// Runs `program script` with `requests` on its standard input, a line each, and answers the
// lines it wrote, in order: for tests that hold our code against another implementation (a node
// or python script) over many generated cases in one process. Fails with the command when it
// cannot run or does not exit with 0.
tessalune::Result<std::vector<std::string>, std::string> answer_lines(const std::string& program,
                                                                      const std::filesystem::path& script,
                                                                      const std::vector<std::string>& requests);

// Bytes as lower-case hexadecimal and back, for the lines such scripts read and write.
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tessalune-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes `contents` to the file `name` inside the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view contents) const;
  // Hands the folder and everything in it to `user` (servers that refuse to run as root).
  tessalune::Result<void, std::string> chown_to(std::string_view user) const;

 private:
  std::filesystem::path path_;
};

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The web process that `parent` started: its child named WebKitWebProcess (the name is cut to
// 15 letters); none when it has none.
std::optional<pid_t> web_process(pid_t parent);

// Every web process that `parent` started and that still runs.
std::set<pid_t> web_processes(pid_t parent);

// Finds `name` in PATH, then in `extra_dirs` (for example /usr/lib/postgresql/15/bin).
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const std::vector<std::filesystem::path>& extra_dirs = {});
// The same, with a message that says what to install when the program is missing.
tessalune::Result<std::filesystem::path, std::string> require_program(std::string_view name,
                                                                      const std::vector<std::filesystem::path>& extra_dirs = {});

struct ProcessOptions {
  // argv[0] is a path or a bare name looked up with find_program.
  std::vector<std::string> argv{};
  // Variables set on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env{};
  // Working folder of the child; empty keeps the current one.
  std::filesystem::path cwd{};
  // Runs the child as this user (and its group) instead of root; HOME, USER and LOGNAME follow.
  std::string user{};
  // Extra folders searched for argv[0].
  std::vector<std::filesystem::path> search_dirs{};
};

// A started server. Its standard output and standard error go to a log file that failure
// messages quote. Destruction stops the process group: SIGTERM, a grace period, SIGKILL.
class ServerProcess {
 public:
  static tessalune::Result<ServerProcess, std::string> start(ProcessOptions options);

  ServerProcess(ServerProcess&& other) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  pid_t pid() const noexcept { return pid_; }
  // Waits until 127.0.0.1:`port` accepts a TCP connection; fails when the limit passes or the
  // child ends first, with the child's output in the message.
  tessalune::Result<void, std::string> wait_for_port(std::uint16_t port,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything the child has written so far.
  std::string output() const;
  // True until the child has ended.
  bool running();
  // Stops the process group and returns the child's wait status (-1 when already collected).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  ServerProcess() = default;
  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<TempDir> log_dir_;
};

struct CommandResult {
  int exit_code = -1;  // -1 when a signal ended it or it could not start
  std::string output;  // standard output and standard error together
};

// Runs a command to completion (initdb, mysql_install_db and such) with the same options.
CommandResult run_command(ProcessOptions options, std::chrono::milliseconds limit = std::chrono::seconds(120));

// A private X server (Xvfb) on a display number it picks itself, for tests that draw real
// windows; stopped on destruction. `display` (":N") stays empty when it could not start.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace tessalune::testsupport

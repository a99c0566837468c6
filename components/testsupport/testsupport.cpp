/*
 * Starts child processes in process groups of their own, watches and stops them, and supplies the
 * ports, folders and text conversions that tests need around them. A start goes from prepare,
 * which settles program, environment and account, to launch_child, which forks and reports a
 * failed exec; the pid is then kept both in the ServerProcess and in a set shared by the whole
 * binary. stop takes it out of both, while kill_running_servers signals whatever the set holds at
 * that moment. run_command is the same start, poll and stop, with the output read last.
 */
#include "testsupport/testsupport.hpp"
#include "testsupport/running_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessalune::testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Output quoted in failure messages is cut to its end, where the reason usually is.
constexpr std::size_t quoted_output_limit = 8000;

// Reads errno when called, so it has to come before a close or another call that may change it.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// A text of 8005 bytes loses its first 5 and gains the "..." line; one of 8000 or fewer comes back
// whole.
std::string tail(const std::string& text) {
  if (text.size() <= quoted_output_limit) return text;
  return "...\n" + text.substr(text.size() - quoted_output_limit);
}

struct Account {
  uid_t uid;
  gid_t gid;
  std::string home;
};

tessalune::Result<Account, std::string> look_up(std::string_view user) {
  const std::string name(user);
  // getpwnam answers with static storage that a later lookup may overwrite, so the fields are
  // copied into an Account.
  struct passwd* pw = ::getpwnam(name.c_str());
  if (!pw) return tessalune::Unexpected("no such user: " + name);
  return Account{pw->pw_uid, pw->pw_gid, pw->pw_dir ? pw->pw_dir : "/"};
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Everything the child needs, prepared before fork so the child only makes system calls.
struct Launch {
  // The path given to execve, which does no PATH search; argv[0] stays as the caller wrote it.
  std::string program;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
  // Absent when the child keeps this process's user and groups.
  std::optional<Account> account;
};

tessalune::Result<Launch, std::string> prepare(const ProcessOptions& options) {
  if (options.argv.empty()) return tessalune::Unexpected(std::string("no program given"));
  Launch launch;
  const std::string& first = options.argv.front();
  // A slash marks a path to use as it is; only a bare name is searched for.
  if (first.find('/') != std::string::npos) {
    launch.program = first;
  } else {
    auto found = require_program(first, options.search_dirs);
    if (!found) return tessalune::Unexpected(found.error());
    launch.program = found->string();
  }
  launch.argv = options.argv;
  launch.cwd = options.cwd.string();

  // One entry per name, the last writer winning: the inherited environment, then the account's
  // variables, then options.env. A caller can therefore still override HOME for another user.
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" sets A to "b=c".
    if (eq != std::string_view::npos) vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  if (!options.user.empty()) {
    auto account = look_up(options.user);
    if (!account) return tessalune::Unexpected(account.error());
    launch.account = *account;
    vars["HOME"] = account->home;
    vars["USER"] = options.user;
    vars["LOGNAME"] = options.user;
  }
  for (const auto& [k, v] : options.env) vars[k] = v;
  for (const auto& [k, v] : vars) launch.env.push_back(k + "=" + v);
  return launch;
}

// Forks and execs; the child leads a new process group and writes to `log_fd`.
tessalune::Result<pid_t, std::string> launch_child(const Launch& launch, int log_fd) {
  // These arrays only borrow the strings inside `launch`, which must stay unchanged until the
  // exec. execve wants a null pointer at the end of each.
  std::vector<char*> argv;
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // The child reports a failed set-up or exec through this pipe; a clean exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return tessalune::Unexpected(errno_text("pipe"));
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return tessalune::Unexpected(errno_text("fork"));
  }
  if (pid == 0) {
    // Saves errno before the writes can change it, then sends a text such as "exec: No such file
    // or directory". It leaves with _exit, so the parent's exit handlers and unflushed stdio
    // buffers are not run a second time in the child.
    auto fail = [&](const char* step) {
      const int e = errno;
      [[maybe_unused]] ssize_t w = ::write(report[1], step, std::strlen(step));
      w = ::write(report[1], ": ", 2);
      const char* text = std::strerror(e);
      w = ::write(report[1], text, std::strlen(text));
      ::_exit(127);
    };
    ::setpgid(0, 0);
    // A server that reads its standard input meets end of file instead of taking the test's own
    // input.
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    // The copies made by dup2 do not carry close-on-exec, so both streams stay open in the new
    // program although log_fd itself closes.
    if (::dup2(log_fd, STDOUT_FILENO) < 0 || ::dup2(log_fd, STDERR_FILENO) < 0) fail("dup2");
    if (launch.account) {
      // Groups go first and the user last: after setuid to an ordinary account the process may no
      // longer change its groups. setgroups also drops the supplementary groups inherited from the
      // parent.
      const gid_t gid = launch.account->gid;
      if (::setgroups(1, &gid) != 0) fail("setgroups");
      if (::setgid(gid) != 0) fail("setgid");
      if (::setuid(launch.account->uid) != 0) fail("setuid");
    }
    // Comes after the change of user, so that account must be able to enter the folder.
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) fail("chdir");
    ::execve(launch.program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed, as a successful one does not return.
    fail("exec");
  }
  ::close(report[1]);
  // The parent has closed its own write end, without which the read below would never see end of
  // file. The loop thus ends when the child execs or exits.
  std::string failure;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(report[0], buf, sizeof buf);
    if (n > 0) {
      failure.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(report[0]);
  // Any text means the child is leaving with code 127; it is collected here so that no zombie
  // stays, and its pid is never remembered as a server.
  if (!failure.empty()) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return tessalune::Unexpected("cannot start " + launch.program + ": " + failure);
  }
  // The child has passed setpgid and exec by now, so the pid is also a valid group id for
  // kill(-pid).
  return pid;
}

// The process groups of the servers still running, for kill_running_servers. Never destroyed:
// a thread may call it while the binary's statics go.
struct RunningServers {
  std::mutex mutex;
  // Ids of group leaders, equal to the pids that launch_child returned; guarded by `mutex`.
  std::set<pid_t> groups;
};
RunningServers& running_servers() {
  static auto* servers = new RunningServers;
  return *servers;
}

void remember_server(pid_t group) {
  auto& r = running_servers();
  std::lock_guard lock(r.mutex);
  r.groups.insert(group);
}

void forget_server(pid_t group) {
  auto& r = running_servers();
  std::lock_guard lock(r.mutex);
  r.groups.erase(group);
}

}  // namespace

// A negative pid addresses the whole group. This only sends the signal: collecting the child and
// erasing its entry remain the work of ServerProcess::stop.
void kill_running_servers() noexcept {
  auto& r = running_servers();
  std::lock_guard lock(r.mutex);
  for (pid_t group : r.groups) ::kill(-group, SIGKILL);
}

// The requests go through a file rather than a second pipe, so the program and this reader cannot
// block each other on full pipes.
tessalune::Result<std::vector<std::string>, std::string> answer_lines(const std::string& program,
                                                                      const std::filesystem::path& script,
                                                                      const std::vector<std::string>& requests) {
  TempDir dir("tessalune-answer-lines");
  const auto input = dir / "requests.txt";
  {
    // The inner scope closes the stream, which flushes it before the command opens the file.
    std::ofstream out(input, std::ios::binary);
    for (const auto& request : requests) out << request << '\n';
  }
  // The shell splits `program`, so it may carry arguments; the two paths are in single quotes and
  // must not contain one.
  const std::string command = program + " '" + script.string() + "' < '" + input.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return tessalune::Unexpected("cannot run " + command);
  std::vector<std::string> answers;
  std::string line;
  // `c` is an int so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      answers.push_back(std::move(line));
      // A moved-from string has an unspecified value, hence the clear before the next line is
      // gathered.
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (::pclose(pipe) != 0) return tessalune::Unexpected("failed: " + command);
  return answers;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up give indexes 8 to 15 for the high digit: 0xAB
  // becomes "ab".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Takes whole pairs only: "0aff" gives the two bytes 0x0A and 0xFF, and an odd last digit is
  // ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

LoopbackListener listen_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errno_text("socket"));
  // The zeroed address leaves port 0, which makes bind choose a free one; getsockname then reads
  // back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::listen(fd, backlog) != 0) {
    // The text is built before close, which may change errno.
    const std::string message = errno_text("listen");
    ::close(fd);
    throw std::runtime_error(message);
  }
  return {fd, ntohs(addr.sin_port)};
}

bool read_exact(int fd, void* out, std::size_t n) {
  auto* at = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the end of the stream. Bytes that came before it are already in `out`, though the
    // answer is false.
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Binds to port 0, reads the port chosen and closes the socket again. Nothing reserves the port
// afterwards, so a caller must be ready to find it taken.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errno_text("socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string message = errno_text("bind");
    ::close(fd);
    throw std::runtime_error(message);
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name. The folder is open
  // to its owner alone, hence chown_to for servers that run as another user.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(errno_text("mkdtemp"));
  path_ = pattern;
}

TempDir::~TempDir() {
  // A moved-from object has an empty path and must remove nothing.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path TempDir::write(std::string_view name, std::string_view contents) const {
  const fs::path file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

tessalune::Result<void, std::string> TempDir::chown_to(std::string_view user) const {
  auto account = look_up(user);
  if (!account) return tessalune::Unexpected(account.error());
  auto change = [&](const fs::path& p) -> tessalune::Result<void, std::string> {
    // lchown changes a symbolic link itself, not the file it points to, which may lie outside the
    // folder.
    if (::lchown(p.c_str(), account->uid, account->gid) != 0) return tessalune::Unexpected(errno_text("chown " + p.string()));
    return {};
  };
  if (auto r = change(path_); !r) return r;
  for (const auto& entry : fs::recursive_directory_iterator(path_)) {
    if (auto r = change(entry.path()); !r) return r;
  }
  return {};
}

std::string read_file(const fs::path& path) {
  // Not a stream: reading /proc/{pid}/... of a process that exits meanwhile fails with ESRCH,
  // and a file stream throws on a failed read whatever its exception mask says.
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A read that fails midway drops what was gathered, so callers get the same empty text as
      // for a file that cannot be opened.
      if (n < 0) out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

std::set<pid_t> web_processes(pid_t parent) {
  std::set<pid_t> out;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    // The name field may itself hold spaces and parentheses, so it runs from the first '(' to the
    // last ')'. In "42 (a) b) S 7" the name is "a) b", and what follows ") " gives state S and
    // parent 7.
    auto open = stat.find('('), close = stat.rfind(')');
    // A process that ended since the folder was listed reads as empty text and is skipped here.
    if (open == std::string::npos || close == std::string::npos) continue;
    auto comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm.starts_with("WebKitWebProces")) out.insert(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::optional<pid_t> web_process(pid_t parent) {
  const auto all = web_processes(parent);
  if (all.empty()) return std::nullopt;
  // The set is ordered, so with several children this is the lowest pid.
  return *all.begin();
}

std::optional<fs::path> find_program(std::string_view name, const std::vector<fs::path>& extra_dirs) {
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto dir = rest.substr(0, colon);
      if (!dir.empty()) dirs.emplace_back(dir);
      // Without a further colon this was the last entry, and the empty rest ends the loop.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  dirs.insert(dirs.end(), extra_dirs.begin(), extra_dirs.end());
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / name;
    // X_OK also holds for a folder that can be entered, hence the second test. Access is checked
    // for this process's user, not for the one a child will run as.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

tessalune::Result<fs::path, std::string> require_program(std::string_view name, const std::vector<fs::path>& extra_dirs) {
  if (auto found = find_program(name, extra_dirs)) return *found;
  return tessalune::Unexpected("'" + std::string(name) +
                               "' was not found in PATH or the server folders; run scripts/setup to install "
                               "the test servers");
}

tessalune::Result<ServerProcess, std::string> ServerProcess::start(ProcessOptions options) {
  auto launch = prepare(options);
  if (!launch) return tessalune::Unexpected(launch.error());
  ServerProcess server;
  server.name_ = fs::path(launch->program).filename().string();
  server.log_dir_.emplace("tessalune-log");
  const fs::path log = *server.log_dir_ / "output.log";
  // Opened before the child changes user: it inherits the open descriptor and needs no rights in
  // the log folder.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return tessalune::Unexpected(errno_text("open " + log.string()));
  auto pid = launch_child(*launch, log_fd);
  ::close(log_fd);
  if (!pid) return tessalune::Unexpected(pid.error());
  // Until this point pid_ is -1, so an early return destroys `server` without signalling anything;
  // only its log folder goes.
  server.pid_ = *pid;
  remember_server(*pid);
  return server;
}

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : name_(std::move(other.name_)),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      log_dir_(std::move(other.log_dir_)) {
  // Moving an optional leaves it engaged, here with a TempDir whose path is empty; output() would
  // then read "output.log" in the current folder.
  other.log_dir_.reset();
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::output() const {
  if (!log_dir_) return {};
  return read_file(*log_dir_ / "output.log");
}

bool ServerProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  // waitpid hands out an ended child's status only once, so it is kept in status_ for stop and for
  // failure messages.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

tessalune::Result<void, std::string> ServerProcess::wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Each attempt uses a new socket, since one whose connect failed cannot portably be tried
    // again.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return tessalune::Unexpected(errno_text("socket"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (connected) return {};
    if (!running()) {
      return tessalune::Unexpected(name_ + " " + describe_status(status_.value_or(0)) +
                                   " before accepting connections on 127.0.0.1:" + std::to_string(port) +
                                   "\n--- its output ---\n" + tail(output()));
    }
    // Checked after an attempt, so even a limit of 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return tessalune::Unexpected(name_ + " did not accept connections on 127.0.0.1:" + std::to_string(port) + " within " +
                                   std::to_string(limit.count()) + " ms\n--- its output ---\n" + tail(output()));
    }
    std::this_thread::sleep_for(20ms);
  }
}

int ServerProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (running()) {
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }
  // Whatever is left of the group (helpers the server forked) goes too.
  ::kill(-pid_, SIGKILL);
  // Still unset only when the child outlived the grace period; the SIGKILL just sent lets this
  // blocking wait end.
  if (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = status;
  }
  forget_server(pid_);
  // Makes a later stop, such as the destructor's after an explicit one, return -1 without
  // signalling a pid that may belong to another process by then.
  pid_ = -1;
  return status_.value_or(-1);
}

CommandResult run_command(ProcessOptions options, std::chrono::milliseconds limit) {
  CommandResult result;
  auto server = ServerProcess::start(std::move(options));
  if (!server) {
    result.output = server.error();
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (server->running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Asked before stop, which ends the child and would hide that it had overrun.
  const bool timed_out = server->running();
  const int status = server->stop();
  // Read after stop, when the group has been killed and helpers no longer add to the log, and
  // before `server` goes with its log folder.
  result.output = server->output();
  // exit_code stays -1 here even if the child answered SIGTERM by exiting with 0.
  if (timed_out) {
    result.output += "\n(stopped after " + std::to_string(limit.count()) + " ms)";
  } else if (status >= 0 && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

Xvfb::Xvfb() {
  int fds[2];
  // A plain pipe without close-on-exec: Xvfb must inherit the write end, whose number it gets
  // after -displayfd.
  if (::pipe(fds) != 0) return;
  pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    auto fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  // Blocks until Xvfb writes its number and a newline, so "99\n" gives ":99". If the exec fails,
  // the child's exit closes the pipe and `display` stays empty.
  std::string n;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') n += c;
  ::close(fds[0]);
  if (!n.empty()) display = ":" + n;
}

Xvfb::~Xvfb() {
  // pid is -1 when the pipe or the fork failed, and kill(-1) would signal every process this user
  // may signal.
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace tessalune::testsupport

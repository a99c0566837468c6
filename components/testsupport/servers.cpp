/*
 * Starts real servers for tests, each in a temporary folder of its own, and gives the tests ways
 * to talk to them through command-line clients. A server with a TCP port goes through the same
 * path: its programs or files are looked for, the setup is noted, its folder is filled, and
 * `on_free_port` then calls a launch step with one port after another until the listener found
 * there belongs to the started process. The server object takes over the folder, the process and
 * the port. Errors travel back as text, and that text matters to control flow, since
 * `on_free_port` reads it to decide between a new try and giving up. The SSH part also walks the
 * process tree in /proc, which the port check shares, and the SSH agent uses a socket file instead
 * of a port.
 */
#include "testsupport/servers.hpp"

#include "testsupport/build_tree.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace tessalune::testsupport {

namespace fs = std::filesystem;

// Appends "{kind} {program name}" to the file named by the environment variable, and does nothing
// when that is unset or empty. A file that can't be opened or written is passed over, so the
// record never makes a test fail.
void note_server_setup(std::string_view kind) {
  const char* file = std::getenv("TESSALUNE_SERVER_SETUPS");
  if (!file || !*file) return;
  // One write to a file opened for appending: lines from test processes running side by side
  // do not mix.
  const std::string line = std::string(kind) + " " + program_invocation_short_name + "\n";
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

namespace {

// Declared ahead because `listens_on` needs it; the body stands with the SSH code further down, in
// the same unnamed namespace.
std::vector<pid_t> descendants(pid_t root);

// The inode of the socket listening on 127.0.0.1:`port`; 0 when none does.
unsigned long listener_inode(std::uint16_t port) {
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    // Splitting on blanks works because the two queue sizes are joined by a colon into one word,
    // and so are the timer's two numbers. The inode is therefore the tenth word.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // State 0A is a listening socket. Without this test an accepted connection would match too, as
    // it has the same local address and port as its listener.
    if (local == wanted && state == "0A") return inode;
  }
  return 0;
}

// Whether the socket listening on 127.0.0.1:`port` is held by `pid` or a process below it, and
// not by a process of another test that took the port first.
bool listens_on(pid_t pid, std::uint16_t port) {
  // Ties a port to a process in two steps: /proc/net/tcp gives the inode of the listening socket,
  // and a link in /proc/{pid}/fd that reads "socket:[{inode}]" shows who holds it.
  const unsigned long inode = listener_inode(port);
  if (inode == 0) return false;
  const std::string socket = "socket:[" + std::to_string(inode) + "]";
  std::vector<pid_t> tree = descendants(pid);
  // `descendants` leaves out the root itself, which is often the process that listens.
  tree.push_back(pid);
  for (pid_t member : tree) {
    std::error_code ec;
    // A process may end during the walk. With the error code, a folder that can't be opened gives
    // an empty range, and a link that can't be read gives an empty path, which matches no socket.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(member) + "/fd", ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec).string() == socket) return true;
    }
  }
  return false;
}

// Holds the one chooser for the whole process. Being a local static, it is made at the first call,
// so it is ready however early a caller asks; the reference lets `choose_ports_with` replace it.
std::function<std::uint16_t()>& port_chooser() {
  static std::function<std::uint16_t()> chooser = free_port;
  return chooser;
}

// Starts a server with `launch` (which starts it on the port it is given and waits until the
// port accepts) on a free port. A port is only free when it is chosen: tests running side by
// side can take it before the server binds it, so the start is tried again on a new port when
// the server could not bind, or when the listener on its port turns out to be another's.
template <class Launch>
tessalune::Result<std::pair<ServerProcess, std::uint16_t>, std::string> on_free_port(std::string_view kind, Launch launch) {
  // Keeps the reason of the latest failed try, for the message given when all eight tries are used
  // up.
  std::string last;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint16_t port = port_chooser()();
    auto started = launch(port);
    // An accepting port alone proves nothing, since another test's server may be the one that
    // accepts. Only the owner check makes the pair a success.
    if (started && listens_on(started->pid(), port)) return std::pair{std::move(*started), port};
    if (started) {
      last = std::string(kind) + ": another process listens on port " + std::to_string(port);
      // Our own process is still there without the port it was meant to have, so it is stopped
      // before the next try starts another.
      started->stop();
      continue;
    }
    std::string lowered = started.error();
    // Programs differ in how they capitalise this message, so the comparison is made in lower
    // case. The parameter is an unsigned char because `tolower` is undefined for negative values
    // other than EOF.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only a taken port is worth another try. Anything else, such as a bad configuration line,
    // would fail the same way each time, so it is returned at once. A launch step that wants a new
    // try must have this phrase in its error.
    if (lowered.find("address already in use") == std::string::npos) return tessalune::Unexpected(started.error());
    last = started.error();
  }
  return tessalune::Unexpected(std::string(kind) + " found no free port; last: " + last);
}

}  // namespace

// An empty function brings back `free_port`. The choice holds for the starts that follow, and for
// Redis it covers the TLS port as well.
void choose_ports_with(std::function<std::uint16_t()> chooser) {
  port_chooser() = chooser ? std::move(chooser) : std::function<std::uint16_t()>(free_port);
}

// Makes a new cluster, writes its configuration, starts it on a free port and returns only when
// logins are accepted. The cluster is made once; a new try for a port reuses it.
tessalune::Result<PostgresServer, std::string> PostgresServer::start(PostgresOptions options) {
  for (const char* tool : {"initdb", "postgres", "psql", "pg_isready"})
    if (auto found = require_program(tool, {postgres_bin}); !found) return tessalune::Unexpected(found.error());
  note_server_setup("postgres");
  TempDir dir(options.prefix);
  // initdb and postgres refuse to run as root and are run as the user postgres, who must be able
  // to create the data folder in here.
  if (auto owned = dir.chown_to("postgres"); !owned) return tessalune::Unexpected(owned.error());
  const fs::path data = dir / "data";
  std::vector<std::string> argv = {"initdb", "-D", data.string(), "-U", "postgres", "-A", "trust"};
  argv.insert(argv.end(), options.initdb_args.begin(), options.initdb_args.end());
  auto init = run_command({.argv = std::move(argv), .user = "postgres", .search_dirs = {postgres_bin}});
  if (init.exit_code != 0) return tessalune::Unexpected("initdb failed: " + init.output);

  {
    // Appending puts these lines after the ones initdb wrote, and the last setting of a name
    // holds. The caller's lines come later still, so they can override the fixed ones, but not the
    // port, which is added at launch. The inner scope closes the file before the launch step opens
    // it again.
    std::ofstream conf(data / "postgresql.conf", std::ios::app);
    conf << "listen_addresses = '127.0.0.1'\nunix_socket_directories = '" << dir.path().string() << "'\nfsync = off\n";
    for (const auto& line : options.conf_lines) conf << line << '\n';
    if (!conf) return tessalune::Unexpected(std::string("could not write postgresql.conf"));
  }
  if (!options.hba_lines.empty()) {
    std::ofstream hba(data / "pg_hba.conf", std::ios::trunc);
    hba << "local all all trust\n";
    for (const auto& line : options.hba_lines) hba << line << '\n';
    if (!hba) return tessalune::Unexpected(std::string("could not write pg_hba.conf"));
  }
  auto launched = on_free_port("postgres", [&](std::uint16_t port) -> tessalune::Result<ServerProcess, std::string> {
    // The last "port" line of the file holds: a new try appends its own.
    std::ofstream conf(data / "postgresql.conf", std::ios::app);
    conf << "port = " << port << "\n";
    if (!conf) return tessalune::Unexpected(std::string("could not write postgresql.conf"));
    // Closing flushes the port line to disk; the server started next reads the file by itself.
    conf.close();
    auto started =
        ServerProcess::start({.argv = {"postgres", "-D", data.string()}, .user = "postgres", .search_dirs = {postgres_bin}});
    if (!started) return started;
    if (auto up = started->wait_for_port(port, std::chrono::seconds(60)); !up) return tessalune::Unexpected(up.error());
    return started;
  });
  if (!launched) return tessalune::Unexpected(launched.error());
  auto& [process, port] = *launched;
  auto* started = &process;
  // The port opens before recovery ends; until then logins are refused with "starting up".
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // pg_isready exits with 0 only when the server accepts connections. It needs no valid login,
    // so it works under any `hba_lines`.
    auto ready =
        run_command({.argv = {"pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)}, .search_dirs = {postgres_bin}});
    if (ready.exit_code == 0) break;
    // A server that has ended will never become ready, so its output is reported now instead of
    // after the full 60 seconds.
    if (!started->running()) return tessalune::Unexpected("postgres ended while starting: " + started->output());
    if (std::chrono::steady_clock::now() > limit)
      return tessalune::Unexpected("postgres did not accept logins within 60 s: " + started->output());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The folder moves along with the process because the running server keeps its data and its
  // socket there.
  return PostgresServer(std::move(dir), std::move(process), port);
}

CommandResult PostgresServer::psql(std::vector<std::string> args) const {
  // -X skips any psqlrc of the user running the tests, and ON_ERROR_STOP makes a script end with a
  // failing exit code at its first SQL error instead of running on. The caller's arguments come
  // last, so a second -d there picks another database.
  std::vector<std::string> argv = {"psql",     "-X", "-q",       "-h", "127.0.0.1",      "-p", std::to_string(port_), "-U",
                                   "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command({.argv = std::move(argv), .search_dirs = {postgres_bin}});
}

tessalune::Result<MariaDbServer, std::string> MariaDbServer::start(MariaDbOptions options) {
  for (const char* tool : {"mariadb-install-db", "mariadbd", "mariadb"})
    if (auto found = require_program(tool, {"/usr/sbin"}); !found) return tessalune::Unexpected(found.error());
  note_server_setup("mariadb");
  TempDir dir(options.prefix);
  const fs::path d = dir.path();
  // A private temporary folder: servers started side by side by parallel tests must not share
  // /tmp, where one bootstrap trips over another's temporary tables.
  fs::create_directories(d / "tmp");
  // The install step and the server both run as mysql and write below this folder, so it changes
  // hands before either starts.
  if (auto owned = dir.chown_to("mysql"); !owned) return tessalune::Unexpected(owned.error());
  // The "normal" method gives root an ordinary password login instead of one tied to the Unix
  // account of the same name. `client` relies on this when it logs in as root.
  auto installed =
      run_command({.argv = {"mariadb-install-db", "--no-defaults", "--datadir=" + (d / "data").string(),
                            "--tmpdir=" + (d / "tmp").string(), "--auth-root-authentication-method=normal", "--skip-test-db"},
                   .user = "mysql"});
  if (installed.exit_code != 0) return tessalune::Unexpected("mariadb-install-db failed: " + installed.output);

  auto launched = on_free_port("mariadbd", [&](std::uint16_t port) -> tessalune::Result<ServerProcess, std::string> {
    std::vector<std::string> argv = {"mariadbd",
                                     "--no-defaults",
                                     "--datadir=" + (d / "data").string(),
                                     "--tmpdir=" + (d / "tmp").string(),
                                     "--socket=" + (d / "sock").string(),
                                     "--pid-file=" + (d / "pid").string(),
                                     "--port=" + std::to_string(port),
                                     "--bind-address=127.0.0.1",
                                     "--skip-name-resolve",
                                     "--innodb-buffer-pool-size=32M"};
    // The caller's arguments come last, so for a repeated option theirs takes effect. A --port
    // among them would move the server away from the port that is waited for and checked here.
    argv.insert(argv.end(), options.server_args.begin(), options.server_args.end());
    auto started = ServerProcess::start({.argv = std::move(argv), .user = "mysql", .search_dirs = {"/usr/sbin"}});
    if (!started) return started;
    if (auto up = started->wait_for_port(port, std::chrono::seconds(60)); !up) return tessalune::Unexpected(up.error());
    return started;
  });
  if (!launched) return tessalune::Unexpected(launched.error());
  return MariaDbServer(std::move(dir), std::move(launched->first), launched->second);
}

CommandResult MariaDbServer::client(std::vector<std::string> args) const {
  // The client tools accept --no-defaults only as the first argument. The connection uses the Unix
  // socket, so it does not depend on the TCP port.
  std::vector<std::string> argv = {"mariadb", "--no-defaults", "-S", socket().string(), "-u", "root"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command({.argv = std::move(argv)});
}

// ---- OpenSSH ------------------------------------------------------------------------------

namespace {

// sshd insists on being started by an absolute path, because it runs itself again for new
// connections.
const fs::path sshd_program = "/usr/sbin/sshd";

tessalune::Result<void, std::string> make_host_key(const fs::path& dir, const std::string& type) {
  // ssh-keygen asks before it overwrites a key file, and no one is there to answer. Removing a
  // file that is not there is no error, so the first call passes here too.
  fs::remove(dir / "host_key");
  fs::remove(dir / "host_key.pub");
  auto made =
      run_command({.argv = {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "test-host", "-f", (dir / "host_key").string()}});
  if (made.exit_code != 0) return tessalune::Unexpected("ssh-keygen (host key) failed: " + made.output);
  return {};
}

}  // namespace

tessalune::Result<ServerProcess, std::string> SshServer::launch(const fs::path& dir, std::uint16_t port) {
  // -D keeps sshd in the foreground, so the process started here stays the listener, and -e sends
  // its log to standard error instead of syslog. The port is given as an argument, which lets one
  // sshd_config serve each try and the later restart.
  auto started = ServerProcess::start(
      {.argv = {sshd_program.string(), "-D", "-e", "-f", (dir / "sshd_config").string(), "-p", std::to_string(port)}});
  if (!started) return tessalune::Unexpected(started.error());
  if (auto up = started->wait_for_port(port, std::chrono::seconds(30)); !up) return tessalune::Unexpected(up.error());
  return std::move(*started);
}

tessalune::Result<SshServer, std::string> SshServer::start(SshOptions options) {
  for (const char* tool : {"ssh-keygen"})
    if (auto found = require_program(tool); !found) return tessalune::Unexpected(found.error());
  if (!fs::exists(sshd_program)) return tessalune::Unexpected(std::string("sshd is missing: install openssh-server"));
  // sshd refuses to start without its privilege-separation folder, which only its service makes.
  std::error_code ec;
  // A failure to make the folder is not reported at this point; sshd itself then refuses to start,
  // and the launch step reports that.
  fs::create_directories("/run/sshd", ec);
  note_server_setup("sshd");
  TempDir dir(options.prefix);
  if (auto key = make_host_key(dir.path(), options.host_key_type); !key) return tessalune::Unexpected(key.error());
  {
    // Opening the stream creates an empty key file, to which `authorize` later appends.
    std::ofstream authorized(dir / "authorized_keys");
    std::ofstream conf(dir / "sshd_config");
    // For most keywords sshd keeps the first value it reads, so the caller's lines go first to win
    // over the fixed ones below. A Match line among them would draw the fixed lines into its
    // block.
    for (const auto& line : options.config_lines) conf << line << '\n';
    // With StrictModes off, sshd does not check the owner and modes of the key file, which lies in
    // a temporary folder and not in a home. One fixed AuthorizedKeysFile path serves whichever
    // account logs in. The raised limits leave room for tests that open many connections at once.
    conf << "ListenAddress 127.0.0.1\n"
         << "HostKey " << (dir / "host_key").string() << "\n"
         << "PidFile " << (dir / "sshd.pid").string() << "\n"
         << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
         << "UsePAM no\nStrictModes no\nPermitRootLogin yes\nPasswordAuthentication yes\n"
         << "KbdInteractiveAuthentication no\nAllowTcpForwarding yes\nAllowAgentForwarding no\nX11Forwarding no\n"
         << "PrintMotd no\nLogLevel " << options.log_level << "\nMaxStartups 100\nMaxSessions 100\n";
    if (!conf || !authorized) return tessalune::Unexpected(std::string("could not write sshd_config"));
  }
  auto launched = on_free_port("sshd", [&](std::uint16_t port) { return launch(dir.path(), port); });
  if (!launched) return tessalune::Unexpected(launched.error());
  // The options are kept because `restart_with_new_host_key` needs the host key type again.
  return SshServer(std::move(dir), std::move(launched->first), launched->second, std::move(options));
}

std::string SshServer::host_public_key() const { return read_file(dir_ / "host_key.pub"); }

tessalune::Result<void, std::string> SshServer::trust_host_key_in(const std::filesystem::path& known_hosts,
                                                                  const std::string& host) const {
  // The .pub line is "{algorithm} {base64 of the key blob} {comment}": the record takes the first two.
  std::istringstream line(host_public_key());
  std::string algorithm, blob;
  if (!(line >> algorithm >> blob)) return tessalune::Unexpected(std::string("the host key's .pub line does not read"));
  std::ofstream out(known_hosts, std::ios::app);
  out << host << '\t' << port_ << '\t' << algorithm << '\t' << blob << '\n';
  if (!out) return tessalune::Unexpected("could not write " + known_hosts.string());
  return {};
}

tessalune::Result<void, std::string> SshServer::authorize(const std::string& public_key) const {
  // sshd reads this file at each login attempt, so a key added here counts for the running server
  // without a restart.
  std::ofstream out(dir_ / "authorized_keys", std::ios::app);
  out << public_key;
  // Without the line end, the next key appended would run on in the same line and neither entry
  // would read properly.
  if (!public_key.ends_with('\n')) out << '\n';
  if (!out) return tessalune::Unexpected(std::string("could not write authorized_keys"));
  return {};
}

// Keeps the folder, the configuration, the authorized keys and the port, so that to a client only
// the host key differs. The port is not chosen anew and must still be free. If making the key or
// launching fails, the server stays stopped and `log` is empty.
tessalune::Result<void, std::string> SshServer::restart_with_new_host_key() {
  stop();
  if (auto key = make_host_key(dir_.path(), options_.host_key_type); !key) return key;
  auto started = launch(dir_.path(), port_);
  if (!started) return tessalune::Unexpected(started.error());
  process_.emplace(std::move(*started));
  return {};
}

namespace {

// Every process below `root`: sshd's session processes leave its process group (setsid), so
// stopping the group alone would leave them serving.
std::vector<pid_t> descendants(pid_t root) {
  // One pass over /proc collects the children of each parent, then a walk from `root` gathers
  // everything below it. This is a snapshot: a process forked after the pass is not in the result.
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the folders whose names are all digits stand for processes; /proc holds much else.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream stat(read_file(entry.path() / "stat"));
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself hold blanks and parentheses, so the
    // last ")" is the only sure mark. From "42 (a (b) c) S 7 42" the text after it is "S 7 42",
    // which gives state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stoi(name)));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t next = pending.back();
    pending.pop_back();
    // Indexing adds an empty list for a process without children, which ends that branch. The root
    // is never put into `out`.
    for (pid_t child : children[next]) {
      out.push_back(child);
      pending.push_back(child);
    }
  }
  return out;
}

}  // namespace

void SshServer::drop_sessions() const {
  if (!process_) return;
  // The listening sshd is not among its own descendants, so clients lose their connections at once
  // while the server goes on accepting new ones.
  for (pid_t pid : descendants(process_->pid())) ::kill(pid, SIGKILL);
}

void SshServer::stop() {
  // The sessions must go first. Once the listener has ended, its children get another parent, and
  // a walk from its pid no longer finds them. A second call does nothing, as `process_` is empty
  // by then.
  drop_sessions();
  if (process_) process_->stop();
  process_.reset();
}

// The log belongs to the current process: it is gone after `stop` and starts afresh after a
// restart.
std::string SshServer::log() const { return process_ ? process_->output() : std::string(); }

tessalune::Result<SshKeyPair, std::string> make_ssh_key(const TempDir& dir, const std::string& name, const std::string& type,
                                                        const std::string& passphrase, std::vector<std::string> extra_args) {
  const fs::path file = dir / name;
  // As with the host key, leftover files would make ssh-keygen stop to ask, so the same name can
  // be used again and gives a new key.
  fs::remove(file);
  fs::remove(file.string() + ".pub");
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f", file.string()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  auto made = run_command({.argv = std::move(argv)});
  if (made.exit_code != 0) return tessalune::Unexpected("ssh-keygen failed: " + made.output);
  return SshKeyPair{read_file(file), read_file(file.string() + ".pub"), file};
}

// The shell step that every test run on this machine takes, the page tests' too: under a lock,
// draw the password once into a file of root's alone, make the account if absent, and set that
// password. Runs at once then agree on one password where each setting its own locked out the other.
const char* const password_user_script =
    "set -e; umask 077; mkdir -p \"$(dirname \"$1\")\"; exec 9>\"$1.lock\"; flock 9; "
    "[ -s \"$1\" ] || { head -c 18 /dev/urandom | base64 > \"$1.new\"; mv \"$1.new\" \"$1\"; }; "
    "id -u \"$2\" >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin \"$2\"; "
    "printf '%s:%s\\n' \"$2\" \"$(cat \"$1\")\" | chpasswd";

tessalune::Result<std::string, std::string> password_user(const std::string& name) {
  const auto file = std::filesystem::path("/var/tmp/tessalune-test-users") / name;
  // The word "sh" after the script fills $0, so the file becomes $1 and the account name $2.
  // Creating the account and setting its password both need root.
  auto set = run_command({.argv = {"sh", "-c", password_user_script, "sh", file.string(), name}});
  if (set.exit_code != 0) return tessalune::Unexpected("making the password user " + name + " failed: " + set.output);
  // base64 ends its output with a line break. The shell's "$(cat ...)" drops it before chpasswd
  // sees the password, so it must be dropped here too or the returned text would not log in.
  auto password = read_file(file);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  return password;
}

tessalune::Result<SshAgentProcess, std::string> SshAgentProcess::start() {
  if (auto found = require_program("ssh-agent"); !found) return tessalune::Unexpected(found.error());
  TempDir dir("ssh-agent-test");
  const fs::path socket = dir / "agent.sock";
  // -D keeps the agent in the foreground; by default it would fork away and the process watched
  // here would end.
  auto started = ServerProcess::start({.argv = {"ssh-agent", "-D", "-a", socket.string()}});
  if (!started) return tessalune::Unexpected(started.error());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The agent has no port to wait for, so the appearance of its socket file is the sign that it is
  // up.
  while (!fs::exists(socket)) {
    if (!started->running()) return tessalune::Unexpected("ssh-agent ended: " + started->output());
    if (std::chrono::steady_clock::now() > limit) return tessalune::Unexpected(std::string("ssh-agent did not start"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return SshAgentProcess(std::move(dir), std::move(*started), socket);
}

tessalune::Result<void, std::string> SshAgentProcess::add(const fs::path& private_file) const {
  // ssh-add finds its agent through SSH_AUTH_SOCK, so setting it here sends the key to this agent
  // and not to one the user may have running.
  auto added = run_command({.argv = {"ssh-add", "-q", private_file.string()}, .env = {{"SSH_AUTH_SOCK", socket_.string()}}});
  if (added.exit_code != 0) return tessalune::Unexpected("ssh-add failed: " + added.output);
  return {};
}

}  // namespace tessalune::testsupport

// ---- Redis --------------------------------------------------------------------------------

namespace tessalune::testsupport {

// Makes a test authority and, signed by it, one certificate for a server and one for a client. All
// commands run inside `dir`, which is why the file names are relative. The first openssl failure
// ends the run and is returned.
tessalune::Result<void, std::string> make_test_certificates(const std::filesystem::path& dir) {
  auto run = [&](std::vector<std::string> argv) -> tessalune::Result<void, std::string> {
    auto done = run_command({.argv = std::move(argv), .cwd = dir});
    if (done.exit_code != 0) return tessalune::Unexpected("openssl failed: " + done.output);
    return {};
  };
  // Shared by the three requests: each makes a new P-256 key, and -nodes writes it unencrypted, so
  // a server can load it without being asked for a passphrase.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  if (auto r = run(
          with({"openssl", "req", "-x509", "-days", "2", "-subj", "/CN=Tessalune Test CA", "-keyout", "ca.key", "-out", "ca.crt"},
               ec_key));
      !r)
    return r;
  std::ofstream(dir / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
  std::ofstream(dir / "client.ext") << "extendedKeyUsage=clientAuth\n";
  for (std::string who : {"server", "client"}) {
    if (auto r = run(with({"openssl", "req", "-subj", "/CN=" + who, "-keyout", who + ".key", "-out", who + ".csr"}, ec_key)); !r)
      return r;
    // The extensions are passed at signing time, because the requests do not carry them.
    // -CAcreateserial makes the authority's serial file if there is none yet.
    if (auto r = run({"openssl", "x509", "-req", "-days", "2", "-in", who + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                      "-CAcreateserial", "-extfile", who + ".ext", "-out", who + ".crt"});
        !r)
      return r;
  }
  return {};
}

tessalune::Result<RedisServer, std::string> RedisServer::start(RedisServerOptions options) {
  if (auto found = require_program("redis-server"); !found) return tessalune::Unexpected(found.error());
  note_server_setup("redis");
  TempDir dir(options.prefix);
  const fs::path d = dir.path();
  if (options.tls)
    if (auto made = make_test_certificates(d); !made) return tessalune::Unexpected(made.error());
  // Both ports must be the server's own: the TLS one is checked here, the plain one by on_free_port.
  std::uint16_t tls_port = 0;
  // The step writes to `tls_port` outside itself. Each try draws a new one, so after success it
  // holds the port of the server that is returned; without TLS it stays 0, which is also what
  // skips the TLS checks.
  auto launched = on_free_port("redis-server", [&](std::uint16_t port) -> tessalune::Result<ServerProcess, std::string> {
    std::vector<std::string> lines = {"bind 127.0.0.1", "dir " + d.string(), "save \"\"",         "appendonly no",
                                      "daemonize no",   "logfile \"\"",      "protected-mode no", "port " + std::to_string(port)};
    if (options.tls) {
      tls_port = port_chooser()();
      lines.push_back("tls-port " + std::to_string(tls_port));
      lines.push_back("tls-cert-file " + (d / "server.crt").string());
      lines.push_back("tls-key-file " + (d / "server.key").string());
      lines.push_back("tls-ca-cert-file " + (d / "ca.crt").string());
      lines.push_back("tls-auth-clients optional");
    }
    // The caller's lines follow the fixed ones, so for a setting that takes a single value theirs
    // holds.
    lines.insert(lines.end(), options.config_lines.begin(), options.config_lines.end());
    std::string conf;
    for (const auto& l : lines) conf += l + "\n";
    const fs::path conf_path = dir.write("redis.conf", conf);
    auto started = ServerProcess::start({.argv = {"redis-server", conf_path.string()}});
    if (!started) return started;
    if (tls_port != 0) {
      if (auto up = started->wait_for_port(tls_port); !up) return tessalune::Unexpected(up.error());
      // `on_free_port` checks the plain port only. The wording here is chosen to contain the
      // phrase it searches for, so a TLS port held by another process leads to a new try with two
      // new ports.
      if (!listens_on(started->pid(), tls_port))
        return tessalune::Unexpected("redis-server: Address already in use (port " + std::to_string(tls_port) + ")");
    }
    if (auto up = started->wait_for_port(port); !up) return tessalune::Unexpected(up.error());
    return started;
  });
  if (!launched) return tessalune::Unexpected(launched.error());
  return RedisServer(std::move(dir), std::move(launched->first), launched->second, tls_port);
}

CommandResult RedisServer::cli(std::vector<std::string> args) const {
  // Connects to the plain port, which stays open when TLS is on, so no certificates are needed.
  std::vector<std::string> argv = {"redis-cli", "-h", "127.0.0.1", "-p", std::to_string(port_)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command({.argv = std::move(argv)});
}

tessalune::Result<S3rverServer, std::string> S3rverServer::start(std::string prefix, std::vector<std::string> buckets,
                                                                 std::vector<std::string> front_options) {
  const fs::path script = in_build_tree(TESSALUNE_S3RVER_SCRIPT);
  if (!fs::exists(in_build_tree(TESSALUNE_S3RVER_MODULE)))
    return tessalune::Unexpected(in_build_tree(TESSALUNE_S3RVER_MODULE) + " is missing: run scripts/setup (npm ci in tests/js)");
  note_server_setup("s3rver");
  TempDir dir(prefix);
  fs::create_directories(dir.path() / "data");
  // Its continuation tokens are made with a cipher that OpenSSL 3 keeps in its legacy provider.
  auto launched = on_free_port("s3rver", [&](std::uint16_t port) -> tessalune::Result<ServerProcess, std::string> {
    std::vector<std::string> argv = {
        "node", "--openssl-legacy-provider", script.string(), "-d", (dir.path() / "data").string(), "-a", "127.0.0.1",
        "-p",   std::to_string(port),        "--silent"};
    // The option is repeated for each bucket: "a" and "b" become "--configure-bucket a
    // --configure-bucket b".
    for (const auto& bucket : buckets) {
      argv.push_back("--configure-bucket");
      argv.push_back(bucket);
    }
    argv.insert(argv.end(), front_options.begin(), front_options.end());
    auto started = ServerProcess::start({.argv = std::move(argv)});
    if (!started) return started;
    if (auto up = started->wait_for_port(port); !up) return tessalune::Unexpected(up.error());
    return started;
  });
  if (!launched) return tessalune::Unexpected(launched.error());
  return S3rverServer(std::move(dir), std::move(launched->first), launched->second);
}

CommandResult S3rverServer::aws_program(std::string program, std::vector<std::string> args,
                                        std::vector<std::pair<std::string, std::string>> env) const {
  std::vector<std::string> argv = {std::move(program), "--endpoint-url", endpoint()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Pointing both file variables at a path inside the server's own folder keeps the tool from
  // reading the AWS settings of the user who runs the tests.
  const std::string none = (dir_.path() / "no-aws-config").string();
  std::vector<std::pair<std::string, std::string>> variables = {{"AWS_ACCESS_KEY_ID", access_key},
                                                                {"AWS_SECRET_ACCESS_KEY", secret_key},
                                                                {"AWS_DEFAULT_REGION", "us-east-1"},
                                                                {"AWS_CONFIG_FILE", none},
                                                                {"AWS_SHARED_CREDENTIALS_FILE", none},
                                                                {"AWS_EC2_METADATA_DISABLED", "true"},
                                                                {"AWS_PAGER", ""}};
  // A name already in the list gets the caller's value in place, so no variable is given twice.
  // With AWS_DEFAULT_REGION set to "eu-west-1" by the caller, "us-east-1" is replaced and the list
  // keeps its length; an unknown name is added at the end.
  for (auto& [name, value] : env) {
    auto same = std::find_if(variables.begin(), variables.end(), [&](const auto& v) { return v.first == name; });
    if (same != variables.end())
      same->second = std::move(value);
    else
      variables.emplace_back(std::move(name), std::move(value));
  }
  return run_command({.argv = std::move(argv), .env = std::move(variables)});
}

}  // namespace tessalune::testsupport

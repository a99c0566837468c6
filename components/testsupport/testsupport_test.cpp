/*
 * Exercises the test helpers against real processes, ports and folders, and checks what is left
 * once they are gone. Many cases keep a path or process id outside an inner scope, let the helper
 * be destroyed at its end, and then look from outside for anything that survived. Process deaths
 * are polled for up to a deadline, because a killed process does not vanish at once. The cases
 * start programs installed on the machine, and some switch to the user nobody, so they need the
 * right to change owner and user.
 */
#include "testsupport/testsupport.hpp"
#include "testsupport/answer_limit.hpp"
#include "testsupport/servers.hpp"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace tessalune::testsupport;

// Sends `request` to 127.0.0.1:port and returns the first reply bytes.
std::string exchange(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Address and port both go into the structure in network byte order.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Only a failed connect gives this text, which is how accepts tells a refused port from an
    // open connection that sent no bytes.
    return "connect failed";
  }
  [[maybe_unused]] auto w = ::write(fd, request.data(), request.size());
  char buf[256];
  // One read is enough for the short replies compared here, such as the seven bytes of
  // "+PONG\r\n"; a longer reply may come back in part.
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // A closed connection (0) and a read error (-1) both come back as an empty string.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A zombie counts as gone: nothing here may reap a reparented helper promptly.
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled; a refusal counts
  // as gone.
  if (::kill(pid, 0) != 0) return false;
  std::istringstream stat(read_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string pid_field, name, state;
  // The line begins like "1234 (sleep) S", so splitting at blanks puts the state third as long as
  // the program's name holds no blank.
  stat >> pid_field >> name >> state;
  return state != "Z";
}

bool accepts(std::uint16_t port) { return exchange(port, "") != "connect failed"; }

// A case that sets its own answer limits, nested, and then fails half-way.
void FailsUnderItsOwnLimit() {
  // The case must be a void function, because ASSERT_EQ and FAIL leave it with a plain return.
  // That return still runs the destructors, which is what gives the limits back.
  AnswerLimit outer(std::uint64_t{4} << 20);
  {
    AnswerLimit inner(std::uint64_t{1} << 20);
    ASSERT_EQ(tessalune::results::answer_memory_limit(), std::uint64_t{1} << 20);
  }
  // The end of the inner scope brings back the enclosing 4 MiB, not the limit from before the
  // case.
  ASSERT_EQ(tessalune::results::answer_memory_limit(), std::uint64_t{4} << 20);
  // Still in force when FAIL returns, so two limits have to be undone, the newest first.
  AnswerLimit again(std::uint64_t{1} << 20);
  FAIL() << "a check of the case fails";
}

// The cases of a one-process binary run one after another: a failing one gives the limit back
// to the next as it was.
TEST(AnswerLimit, AFailingCaseLeavesTheLimitAsItWas) {
  const auto before = tessalune::results::answer_memory_limit();
  // Catches the expected fatal failure so that this case passes. It also checks the text: if an
  // ASSERT_EQ inside failed first, its message would differ and the case would fail here.
  EXPECT_FATAL_FAILURE(FailsUnderItsOwnLimit(), "a check of the case fails");
  EXPECT_EQ(tessalune::results::answer_memory_limit(), before);
}

TEST(TempDir, HoldsFilesAndIsRemovedWithThem) {
  std::filesystem::path kept;
  {
    TempDir dir("tessalune-selftest");
    // Copied out because the path is needed after the folder object is gone.
    kept = dir.path();
    const auto file = dir.write("nested.txt", "data");
    // A file two levels down makes both the change of owner and the removal work through
    // subfolders.
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "sub" / "more") << "x";
    ASSERT_TRUE(dir.chown_to("nobody"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sub" / "more").c_str(), &st), 0);
    // A run by root creates the file with user id 0, so any other owner shows that the change
    // reached the nested file.
    EXPECT_NE(st.st_uid, 0u);
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_FALSE(TempDir().chown_to("tessalune-no-such-user"));
}

TEST(ServerProcess, RealServerAsAnotherUserAcceptsThenStops) {
  TempDir data;
  // The server runs as nobody with this folder as its working folder, so the folder must belong to
  // that user before the start.
  ASSERT_TRUE(data.chown_to("nobody"));
  const std::uint16_t port = free_port();
  // The empty save rule and "appendonly no" turn persistence off, so the server has no data to
  // write when it stops.
  auto redis = ServerProcess::start({.argv = {"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                                              "--appendonly", "no", "--dir", data.path().string()},
                                     .user = "nobody"});
  ASSERT_TRUE(redis) << redis.error();
  ASSERT_TRUE(redis->wait_for_port(port)) << redis->output();
  // Redis also takes a command as a plain text line, so no client library is needed.
  EXPECT_EQ(exchange(port, "PING\r\n"), "+PONG\r\n");
  redis->stop();
  EXPECT_FALSE(redis->running());
  EXPECT_FALSE(accepts(port));
}

TEST(ServerProcess, FailuresQuoteTheChildsOutput) {
  auto dies = ServerProcess::start({.argv = {"sh", "-c", "echo starting; echo 'bad setting in conf' >&2; exit 7"}});
  // The shell itself starts well; its early exit is only reported by the wait for the port.
  ASSERT_TRUE(dies);
  auto r = dies->wait_for_port(free_port(), 10s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("exited with code 7 before accepting connections"), std::string::npos) << r.error();
  // This line went to standard error, so finding it shows that the stream is captured as well.
  EXPECT_NE(r.error().find("bad setting in conf"), std::string::npos) << r.error();

  // A child that lives on without opening a port runs into the time limit instead of the exit
  // check: 200 ms against a sleep of 30 s.
  auto silent = ServerProcess::start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(silent);
  auto late = silent->wait_for_port(free_port(), 200ms);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("did not accept connections on 127.0.0.1:"), std::string::npos);
  EXPECT_NE(late.error().find("within 200 ms"), std::string::npos);

  auto missing = ServerProcess::start({.argv = {"tessalune-no-such-server"}});
  // A program that cannot be found already fails at the start, unlike the shell above.
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("run scripts/setup"), std::string::npos);
}

TEST(ServerProcess, StopTakesTheWholeProcessGroup) {
  TempDir dir;
  const auto pidfile = dir / "helper.pid";
  pid_t helper = 0;
  {
    // The shell leaves a sleep in the background and writes down its process id, since the test
    // cannot otherwise learn the id of a child's child.
    auto server = ServerProcess::start({.argv = {"sh", "-c", "sleep 300 & echo $! > " + pidfile.string() + "; wait"}});
    ASSERT_TRUE(server);
    // Waits up to about 5 s (500 times 10 ms). The file may be missing or still empty at first;
    // the read then leaves helper at 0 and is tried again.
    for (int i = 0; i < 500 && helper == 0; ++i) {
      std::ifstream(pidfile) >> helper;
      if (helper == 0) std::this_thread::sleep_for(10ms);
    }
    // Must hold before alive is asked: kill with process id 0 addresses the caller's own group and
    // would succeed.
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(alive(helper));
  }
  // The helper was in the server's group, so it went with the server.
  for (int i = 0; i < 200 && alive(helper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(helper));
}

// A binary that ctest runs as one entry holds each case to its own limit: the case past it is
// named, the servers the binary started are killed with it, and the binary fails.
TEST(CaseLimit, ACasePastItsLimitIsNamedAndTheBinarysServersGoWithIt) {
  TempDir dir;
  // The link leads to this test binary, and the probe is expected in the same folder.
  const auto probe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "case_limit_probe";
  const auto pid_file = dir / "server.pid";
  // The probe's own limit of 1 s has to end the run well before the 60 s given here.
  auto run = run_command(
      {.argv = {probe.string()}, .env = {{"TESSALUNE_CASE_TIMEOUT", "1"}, {"PROBE_PID_FILE", pid_file.string()}}}, 60s);
  // An exit code of 1 comes from the probe itself; run_command reports -1 when it has to stop a
  // command.
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("[  TIMEOUT ] CaseLimitProbe.StartsAServerAndHangs did not end within 1 s"), std::string::npos)
      << run.output;
  pid_t server = 0;
  std::ifstream(pid_file) >> server;
  ASSERT_GT(server, 0) << run.output;
  // The server may outlive the probe by a moment, so its end is awaited for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (alive(server) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(server));
}

TEST(RunCommand, RunsToTheEndAsTheGivenUser) {
  TempDir dir;
  ASSERT_TRUE(dir.chown_to("nobody"));
  auto r = run_command({.argv = {"sh", "-c", "id -un; pwd; echo \"$HOME|$EXTRA\"; exit 4"},
                        .env = {{"EXTRA", "given"}},
                        .cwd = dir.path(),
                        .user = "nobody"});
  EXPECT_EQ(r.exit_code, 4);
  // The first two lines, from id and pwd, show that the user and the working folder both took
  // effect.
  EXPECT_NE(r.output.find("nobody\n" + dir.path().string() + "\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("|given"), std::string::npos) << r.output;

  auto slow = run_command({.argv = {"sleep", "30"}}, 100ms);
  // No exit code exists for a command that was stopped, so -1 stands in its place and the output
  // says why.
  EXPECT_EQ(slow.exit_code, -1);
  EXPECT_NE(slow.output.find("stopped after 100 ms"), std::string::npos);
}

// The caller's settings reach the server, logins follow the caller's pg_hba lines, and the
// folder goes with the server.
TEST(PostgresServer, TakesTheCallersSettingsAndCleansUp) {
  std::filesystem::path dir;
  {
    auto server =
        PostgresServer::start({.prefix = "testsupport-pg",
                               .hba_lines = {"host all postgres 127.0.0.1/32 trust", "host all nobodyrole 127.0.0.1/32 reject"},
                               .conf_lines = {"work_mem = '7MB'"}});
    ASSERT_TRUE(server.has_value()) << server.error();
    dir = server->dir();
    auto shown = server->psql({"-At", "-c", "SHOW work_mem"});
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    // With -At psql prints the bare value, so the whole output can be compared.
    EXPECT_EQ(shown.output, "7MB\n");
    // The role is allowed to log in, which leaves the reject line as the obstacle.
    auto role = server->psql({"-c", "CREATE ROLE nobodyrole LOGIN"});
    ASSERT_EQ(role.exit_code, 0) << role.output;
    auto refused = run_command({.argv = {"psql", "-X", "-h", "127.0.0.1", "-p", std::to_string(server->port()), "-U",
                                         "nobodyrole", "-d", "postgres", "-c", "SELECT 1"},
                                .search_dirs = {postgres_bin}});
    EXPECT_NE(refused.exit_code, 0);
    // The message proves that the reject line refused the login, and not a wrong port or a missing
    // psql.
    EXPECT_NE(refused.output.find("pg_hba.conf rejects"), std::string::npos) << refused.output;
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(MariaDbServer, TakesTheCallersFlagsAndCleansUp) {
  std::filesystem::path dir;
  {
    auto server = MariaDbServer::start({.prefix = "testsupport-my", .server_args = {"--max-connections=17"}});
    ASSERT_TRUE(server.has_value()) << server.error();
    dir = server->dir();
    auto shown = server->client({"-N", "-B", "-e", "SELECT @@max_connections, @@port"});
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    // Without headers and in batch mode the client prints one line with a tab between the values,
    // such as 17, a tab and the port.
    EXPECT_EQ(shown.output, "17\t" + std::to_string(server->port()) + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A port chosen free is taken by another test before the server binds it, once by a listener
// (which answers in the server's place) and once by a socket only bound: each server starts on
// a new port and answers there.
TEST(Servers, APortTakenBeforeTheServerBindsItIsReplacedByANewOne) {
  const LoopbackListener listening = listen_loopback();
  // Bound but never listening: a connection to it is refused, yet another server cannot bind the
  // port.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one, and getsockname then reads it
  // back.
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::uint16_t bound_port = ntohs(addr.sin_port);
  const std::vector<std::uint16_t> taken = {listening.port, bound_port};
  std::size_t handed = 0;
  // The first two calls hand out the taken ports and later ones a free port, so a server must try
  // at least three times to succeed.
  choose_ports_with([&] { return handed < taken.size() ? taken[handed++] : free_port(); });
  // The chooser refers to locals of this case. This object is declared after them and so is
  // destroyed first, also when an ASSERT leaves early, and no call can reach a dead variable.
  struct Restore {
    ~Restore() { choose_ports_with({}); }
  } restore;
  auto expect_new_port = [&](std::string_view kind, std::uint16_t port) {
    EXPECT_EQ(handed, taken.size()) << kind << " was not handed both taken ports";
    EXPECT_NE(port, listening.port) << kind;
    EXPECT_NE(port, bound_port) << kind;
    // Starting the count over hands the same two taken ports to the next kind of server.
    handed = 0;
  };

  auto redis = RedisServer::start({.prefix = "testsupport-taken-redis"});
  ASSERT_TRUE(redis) << redis.error();
  expect_new_port("redis", redis->port());
  EXPECT_EQ(redis->cli({"PING"}).output, "PONG\n");

  auto pg = PostgresServer::start({.prefix = "testsupport-taken-pg"});
  ASSERT_TRUE(pg) << pg.error();
  expect_new_port("postgres", pg->port());
  EXPECT_EQ(pg->psql({"-At", "-c", "SELECT 1"}).output, "1\n");

  auto maria = MariaDbServer::start({.prefix = "testsupport-taken-my"});
  ASSERT_TRUE(maria) << maria.error();
  expect_new_port("mariadb", maria->port());
  // The server names its own port, which shows that the answer came from it and not from another
  // listener.
  EXPECT_EQ(maria->client({"-N", "-B", "-e", "SELECT @@port"}).output, std::to_string(maria->port()) + "\n");

  auto sshd = SshServer::start({.prefix = "testsupport-taken-sshd"});
  ASSERT_TRUE(sshd) << sshd.error();
  expect_new_port("sshd", sshd->port());
  ::close(bound);
  ::close(listening.fd);
}

}  // namespace

// Rows of large values from PostgreSQL: 256 rows of one 1 MiB text each, read the way the query
// tab reads them (database_query, then encode_query_answer: the answer the page is handed),
// beside `psql -At -o /dev/null -c` of the same statement, both directly and through an SSH
// tunnel (the window's connection through its tunnel, psql through OpenSSH's `ssh -L` to the same
// sshd). The server and the sshd are started here on loopback. The sides take turns in
// alternated rounds (bench/rounds.hpp); prints each side's median MiB/s and the median of the
// rounds' ratios to psql with their spread; the target is at least 1.0 both ways.
//
// Then the same on the user's own path, in the real window: the release program under a private
// X server, its window connected to the server (directly, and through its tunnel to the sshd),
// the statement typed into the query tab and Ctrl+Enter pressed, until the page has drawn the
// rows (the footer's count with them): the answer's hand-over to the page, its reading there and
// the grid's drawing of the big cells all counted, beside the same psql runs in the same rounds.
// A fresh program serves each round. Needs Xvfb and dbus-daemon for those.
// TESSALUNE_BENCH_ROUNDS sets the rounds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "core/runtime.hpp"
#include "database/connect.hpp"
#include "database/records.hpp"
#include "proxy/lib.hpp"
#include "proxy/tcp_helpers.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace {

using namespace tessalune;
using namespace tessalune::database;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int row_count = 256;
constexpr std::size_t value_bytes = 1 << 20;
constexpr const char* select_sql = "SELECT v FROM big";
const int rounds = bench::rounds_setting(5);

// The answer's size, or an error text.
Task<Result<std::size_t, std::string>> query_and_encode(DatabaseConnection window, std::string sql) {
  auto result = co_await database_query(std::move(window), std::move(sql));
  if (!result) co_return Unexpected(result.error().display());
  auto answer = encode_query_answer(*result);
  if (!answer) co_return Unexpected(answer.error());
  co_return answer->size();
}

int wait_for_port(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = proxy::testing::tcp_connect(port);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// A JSON string of `text`.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  bench::print_load("start");
  auto pg = testsupport::PostgresServer::start({.prefix = "large-values-bench"});
  if (!pg) return fail("postgres did not start: " + pg.error());
  // Stored uncompressed, so neither side's time is the server's decompression; each value is
  // distinct text (hex digits), as a document or a blob's text form is.
  auto filled =
      pg->psql({"-c",
                "CREATE TABLE big (v text); ALTER TABLE big ALTER v SET STORAGE EXTERNAL; "
                "INSERT INTO big SELECT (SELECT string_agg(md5(i::text || '.' || k::text), '') FROM "
                "generate_series(1, " +
                    std::to_string(value_bytes / 32) + ") k) FROM generate_series(1, " + std::to_string(row_count) + ") i"});
  if (filled.exit_code != 0) return fail("psql: " + filled.output);

  auto ssh_server = testsupport::SshServer::start({.prefix = "large-values-sshd"});
  if (!ssh_server) return fail(ssh_server.error());
  testsupport::TempDir dir("large-values-bench");
  proxy::KnownHostStore::set_process_file(dir / "known_hosts");
  if (!ssh_server->trust_host_key_in(dir / "known_hosts")) return fail("no known hosts file");
  auto key = testsupport::make_ssh_key(dir, "id", "ed25519");
  if (!key || !ssh_server->authorize(key->public_key)) return fail("no key");

  // OpenSSH's client forwarding a port of its own to the server, for psql through the tunnel.
  const std::uint16_t forward_port = testsupport::free_port();
  auto ssh = testsupport::ServerProcess::start(
      {.argv = {"ssh", "-N", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
                "BatchMode=yes", "-i", key->private_file.string(), "-p", std::to_string(ssh_server->port()), "-L",
                std::to_string(forward_port) + ":127.0.0.1:" + std::to_string(pg->port()), "root@127.0.0.1"}});
  if (!ssh) return fail(ssh.error());
  if (const int probe = wait_for_port(forward_port); probe >= 0) {
    ::close(probe);
  } else {
    return fail("ssh -L did not come up: " + ssh->output());
  }

  core::Runtime runtime{1};
  auto connect = [&](std::optional<config::ProxyConfig> proxy) -> Result<DatabaseConnection, std::string> {
    config::PostgresConfig record;
    record.host = "127.0.0.1";
    record.port = pg->port();
    record.user = "postgres";
    record.database = "postgres";
    record.tls.mode = config::PostgresTlsMode::Disabled;
    record.proxy = std::move(proxy);
    auto connected = core::block_on(runtime, database_connect(config::ConnectionConfig(std::in_place_index<2>, record)));
    if (!connected) return Unexpected(connected.error().display());
    return std::move(*connected);
  };
  auto direct = connect(std::nullopt);
  if (!direct) return fail("connect: " + direct.error());
  auto tunnelled = connect(config::ProxyConfig(
      config::SshProxyConfig{"127.0.0.1", ssh_server->port(), "root", config::SshKeyAuth{key->private_key, std::nullopt}}));
  if (!tunnelled) return fail("connect through the tunnel: " + tunnelled.error());

  const double mib = static_cast<double>(row_count * value_bytes) / (1 << 20);
  auto ours = [&](DatabaseConnection& window) {
    return [&]() -> double {
      const auto start = Clock::now();
      auto size = core::block_on(runtime, query_and_encode(window, select_sql));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (!size) return std::fprintf(stderr, "query: %s\n", size.error().c_str()), -1;
      if (*size < row_count * value_bytes) return std::fprintf(stderr, "the answer is short: %zu bytes\n", *size), -1;
      return mib / seconds;
    };
  };
  auto psql = [&](std::uint16_t port) {
    return [&, port]() -> double {
      const auto start = Clock::now();
      auto run = pg->psql({"-At", "-h", "127.0.0.1", "-p", std::to_string(port), "-o", "/dev/null", "-c", select_sql});
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (run.exit_code != 0) return std::fprintf(stderr, "psql: %s\n", run.output.c_str()), -1;
      return mib / seconds;
    };
  };

  struct Pair {
    const char* name;
    std::function<double()> ours, theirs;
  };
  const Pair pairs[] = {{"direct", ours(*direct), psql(pg->port())}, {"tunnel", ours(*tunnelled), psql(forward_port)}};
  std::printf("%d rows of %zu KiB values\n", row_count, value_bytes >> 10);
  for (const auto& pair : pairs) {
    const auto rates = bench::alternate(rounds, {pair.ours, pair.theirs});
    if (rates[0].size() != static_cast<std::size_t>(rounds)) return 1;
    const auto ratio = bench::spread(bench::ratios(rates[0], rates[1]));
    std::printf("  %-7s %8.1f MiB/s, psql %8.1f MiB/s: %.2f x psql (%.2f-%.2f over %d rounds)\n", pair.name,
                bench::median(rates[0]), bench::median(rates[1]), ratio.median, ratio.least, ratio.most, rounds);
    std::fflush(stdout);
    bench::at_least(std::string(pair.name) + " large values / psql -At", ratio.median, 1.0);
  }

  // The user's path: the window's key press until the rows are drawn.
  auto display = testsupport::PrivateDisplay::start();
  if (!display) return fail("no X server: " + display.error());
  const auto starter = dir / "start.db";
  if (testsupport::run_command({{"sqlite3", starter.string(), "CREATE TABLE x(a)"}}).exit_code != 0) return fail("sqlite3");
  // The window's own configuration folder, trusting the sshd's host key as a user who said yes.
  const auto config = dir / "config";
  std::filesystem::create_directories(config / "app.tessalune.desktop");
  if (!ssh_server->trust_host_key_in(config / "app.tessalune.desktop" / "ssh_known_hosts")) return fail("no known hosts");
  auto window_config = [&](const std::string& proxy) {
    return R"({"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" + std::to_string(pg->port()) +
           R"(,"user":"postgres","password":"","database":"postgres","readonly":false,"initial":null,)"
           R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":)" +
           proxy + "}}}";
  };
  const std::string tunnel_proxy = R"({"type":"ssh","options":{"host":"127.0.0.1","port":)" + std::to_string(ssh_server->port()) +
                                   R"(,"user":"root","auth":{"type":"key","options":{"key":)" + json_text(key->private_key) +
                                   R"(,"password":null}}}})";
  // Each window side's stages, by round (the marks of bench/window/run_rows_bench.cpp).
  std::map<std::string, std::map<std::string, std::vector<double>>> stages;
  const std::pair<const char*, const char*> spans[] = {{"key", "command"},      {"command", "engine"}, {"engine", "encoded"},
                                                       {"encoded", "handed"},   {"handed", "arrived"}, {"arrived", "decoded"},
                                                       {"decoded", "drawn_at"}, {"handed", "mapped"},  {"mapped", "taken"}};
  auto in_window = [&](std::string side, std::string bench_json) {
    return [&, side, bench_json]() -> double {
      testsupport::WindowRunOptions o{testsupport::in_build_tree(TESSALUNE_PROGRAM), starter, select_sql, bench_json};
      o.env.push_back({"XDG_CONFIG_HOME", config.string()});
      auto run = testsupport::run_in_window(*display, o);
      if (!run) return std::fprintf(stderr, "the window: %s\n", run.error().substr(0, 4000).c_str()), -1;
      const auto& drawn = run->stages.at("drawn").detail;
      if (drawn.find(R"("rows":)" + std::to_string(row_count)) == std::string::npos)
        return std::fprintf(stderr, "the window drew %s\n", drawn.substr(0, 400).c_str()), -1;
      run->stages["drawn_at"] = run->stages.at(run->stages.contains("grid") ? "grid" : "drawn");
      const auto ms = run->between("key", "drawn_at");
      if (!ms || *ms <= 0) return std::fprintf(stderr, "no time from the key to the rows\n"), -1;
      for (const auto& [from, to] : spans)
        stages[side][std::string(from) + "-" + to].push_back(run->between(from, to).value_or(-1));
      // The page's own thread on the pieces, of the time from the first piece to the last.
      if (run->stages.contains("taken") && !run->stages.at("taken").detail.empty())
        stages[side]["take_busy"].push_back(std::stod(run->stages.at("taken").detail));
      return mib / (*ms / 1000);
    };
  };
  const Pair windows[] = {{"window direct", in_window("window direct", window_config("null")), psql(pg->port())},
                          {"window tunnel", in_window("window tunnel", window_config(tunnel_proxy)), psql(forward_port)}};
  for (const auto& pair : windows) {
    const auto rates = bench::alternate(rounds, {pair.ours, pair.theirs});
    if (rates[0].size() != static_cast<std::size_t>(rounds)) return 1;
    const auto ratio = bench::spread(bench::ratios(rates[0], rates[1]));
    std::printf("  %-14s %8.1f MiB/s, psql %8.1f MiB/s: %.2f x psql (%.2f-%.2f over %d rounds)\n", pair.name,
                bench::median(rates[0]), bench::median(rates[1]), ratio.median, ratio.least, ratio.most, rounds);
    std::fflush(stdout);
    std::printf("    stages (ms, medians): ");
    for (const auto& [from, to] : spans) {
      const std::string span = std::string(from) + "-" + to;
      std::printf("%s %.0f  ", span.c_str(), bench::median(stages[pair.name][span]));
    }
    std::printf("take_busy %.0f\n", bench::median(stages[pair.name]["take_busy"]));
    bench::at_least(std::string(pair.name) + " large values to rows drawn / psql -At", ratio.median, 1.0);
  }
  bench::print_load("end");
  return bench::finish();
}

// Throughput of a backup of a real database: PostgreSQL, MariaDB and Redis started here on
// loopback, a table of generated rows in each (Redis: as many generated keys), and the program's
// backup of it beside the dump tool itself (pg_dump, mariadb-dump under its mysqldump name,
// redis-cli --rdb) run with the same arguments and password variable into a file, in the same run. The program syncs the backup file before it names it
// done (fdatasync and the rename) and the dump tools do not, so the baseline's file is synced in
// its time too; both of the baseline's figures are printed, synced and not. The program is timed two
// ways: the backup runner alone (the tool's output copied into the file, one progress event per
// chunk), and start_backup as the window calls it, through the backup commands and their
// forwarder to the window's event sink, from the call until the window hears the backup ended
// (the progress events are counted in that time). The sides take turns in alternated rounds
// (bench/rounds.hpp); prints each side's median MB/s, the medians of the rounds' ratios with
// their spread, and the events that reached the window. Bounds, for each database: the backup as
// the window starts it takes at most 1.05 times the synced tool's time (its speed at least 1/1.05
// of the tool's), and the window hears at most 10 progress events a second of the backup, what a
// person can read. TESSALUNE_BENCH_ROUNDS sets the rounds; TESSALUNE_BENCH_ROWS the rows of the
// table.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatch.hpp"
#include "backup/lib.hpp"
#include "backup/process.hpp"
#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "core/runtime.hpp"
#include "json/value.hpp"
#include "platform/file_access.hpp"
#include "platform/registry_app.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The backup's size, from the first round's file: every round dumps the same database.
std::uintmax_t dump_bytes = 0;
double mb_per_s(double s) { return s > 0 ? static_cast<double>(dump_bytes) / 1e6 / s : 0; }

std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The dump tool with the program's own arguments and password variable, its standard output into
// the file, as the runner takes it; answers the seconds until the tool ended and adds the seconds
// with the fsync to `synced`.
double tool_round(const backup::BackupCommand& command, const std::filesystem::path& out, std::vector<double>& synced) {
  std::string line = "exec " + quoted(command.program);
  for (const auto& a : command.args) line += " " + quoted(a);
  line += " > " + quoted(out.string());
  testsupport::ProcessOptions options{.argv = {"sh", "-c", line}};
  if (command.password_env) options.env.push_back(*command.password_env);
  const auto t0 = Clock::now();
  auto r = testsupport::run_command(options, std::chrono::minutes(10));
  const double dumped = seconds_since(t0);
  if (r.exit_code != 0) return std::fprintf(stderr, "%s failed: %s\n", command.program.c_str(), r.output.c_str()), -1;
  const double sync = bench::fsync_seconds(out.string());
  if (sync < 0) return std::fprintf(stderr, "cannot sync the tool's file\n"), -1;
  if (dump_bytes == 0) dump_bytes = std::filesystem::file_size(out);
  std::filesystem::remove(out);
  synced.push_back(dumped + sync);
  return dumped;
}

double runner_round(core::Runtime& runtime, const backup::BackupCommand& command, const std::filesystem::path& out,
                    std::size_t& events) {
  const auto t0 = Clock::now();
  auto started = backup::start_backup_process(runtime.executor(), command, out.string());
  if (!started) return std::fprintf(stderr, "start failed: %s\n", started.error().c_str()), -1;
  bool ended = false;
  std::tie(events, ended) = core::block_on(runtime, [](backup::ProgressQueue::Receiver r) -> Task<std::pair<std::size_t, bool>> {
    std::size_t n = 0;
    bool completed = false;
    while (auto e = co_await r.receive()) {
      ++n;
      if (e->kind == backup::BackupTaskEvent::Kind::StdoutCompleted) completed = true;
    }
    co_return std::pair{n, completed};
  }(started->events));
  const double s = seconds_since(t0);
  if (!ended) return std::fprintf(stderr, "the runner's backup did not complete\n"), -1;
  if (dump_bytes != 0 && std::filesystem::file_size(out) != dump_bytes)
    std::fprintf(stderr, "the runner's backup is %ju bytes, %s's first one %ju\n", std::filesystem::file_size(out),
                 command.program.c_str(), dump_bytes);
  std::filesystem::remove(out);
  return s;
}

// start_backup as the window calls it, through the backup commands and the forwarder to the
// window's event sink: from the call until the window hears the backup's file is complete.
double window_round(const std::filesystem::path& dir, const std::string& pg_config, std::size_t& events) {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t count = 0;
  bool ended = false;
  platform::RegistryAppOptions options{dir, {}, {}, {}};
  options.on_event = [&](std::string_view, std::string_view, std::string_view payload) {
    std::lock_guard lock(mutex);
    ++count;
    if (payload == R"({"type":"stdoutcompleted"})") {
      ended = true;
      done.notify_all();
    }
  };
  auto app = std::make_shared<platform::RegistryApp>(std::move(options));
  const auto out = dir / "window.sql";
  // The file the user chose in the save dialog, as the dialog grants it.
  auto scope = std::make_shared<platform::FileScope>();
  scope->grant_file(out);
  app->states().manage(scope);
  const std::string request = R"({"path":")" + out.string() + R"(","config":)" + pg_config + "}";
  const auto t0 = Clock::now();
  std::promise<platform::Reply> answered;
  platform::CommandCall call{"start_backup", request, false,
                             "backup_bench", app,     [&answered](platform::Reply r) { answered.set_value(std::move(r)); }};
  app::invoke_handler(std::move(call));
  auto reply = answered.get_future().get();
  if (reply.kind != platform::Reply::Kind::Json) return std::fprintf(stderr, "start_backup failed: %s\n", reply.body.c_str()), -1;
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, std::chrono::minutes(10), [&] { return ended; }))
    return std::fprintf(stderr, "the window never heard the backup end\n"), -1;
  const double s = seconds_since(t0);
  events = count;
  lock.unlock();
  // The file is named done once the runner has synced and renamed it; wait for that name.
  for (int i = 0; i < 6000 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::filesystem::remove(out);
  return s;
}

// One database's backup, the program's two ways beside its dump tool; answers false when a round
// failed.
bool bench_case(const char* title, const std::string& config_json, long rows, int rounds, core::Runtime& runtime) {
  auto parsed = json::parse_value(config_json);
  if (!parsed) return std::fprintf(stderr, "bad config\n"), false;
  auto config = backup::read_backup_config(*parsed);
  if (!config) return std::fprintf(stderr, "%s\n", config.error().c_str()), false;
  const backup::BackupCommand command{backup::backup_program(*config), backup::build_backup_args(*config),
                                      backup::backup_password_env(*config), false};
  testsupport::TempDir dir("backup-bench");
  dump_bytes = 0;
  std::size_t runner_events = 0, window_events = 0;
  std::vector<double> synced;
  const auto seconds =
      bench::alternate(rounds, {
                                   [&] { return tool_round(command, dir / "tool.sql", synced); },
                                   [&] { return runner_round(runtime, command, dir / "runner.sql", runner_events); },
                                   [&] { return window_round(dir.path(), config_json, window_events); },
                               });
  if (seconds[0].size() != static_cast<std::size_t>(rounds)) return std::fprintf(stderr, "%s: a round failed\n", title), false;
  // Speeds beside the tool's: the tool's time over the program's, round by round.
  const auto runner_ratio = bench::spread(bench::ratios(synced, seconds[1]));
  const auto runner_unsynced = bench::spread(bench::ratios(seconds[0], seconds[1]));
  const auto window_ratio = bench::spread(bench::ratios(synced, seconds[2]));
  const auto window_unsynced = bench::spread(bench::ratios(seconds[0], seconds[2]));
  const char* tool = command.program.c_str();
  std::printf("backup of %s, %ld generated %s (%.1f MB of dump), medians of %d alternated rounds\n", title, rows,
              std::string_view(title) == "Redis" ? "keys" : "rows of one table", static_cast<double>(dump_bytes) / 1e6, rounds);
  std::printf("  %s into a file, synced (baseline): %8.1f MB/s\n", tool, mb_per_s(bench::median(synced)));
  std::printf("  %s into a file, not synced:        %8.1f MB/s\n", tool, mb_per_s(bench::median(seconds[0])));
  std::printf(
      "  backup runner:              %8.1f MB/s  (%zu events)  %.2f x synced %s (%.2f-%.2f), %.2f x unsynced (%.2f-%.2f)\n",
      mb_per_s(bench::median(seconds[1])), runner_events, runner_ratio.median, tool, runner_ratio.least, runner_ratio.most,
      runner_unsynced.median, runner_unsynced.least, runner_unsynced.most);
  std::printf(
      "  start_backup to the window: %8.1f MB/s  (%zu events reached the window)  %.2f x synced %s (%.2f-%.2f), "
      "%.2f x unsynced (%.2f-%.2f)\n",
      mb_per_s(bench::median(seconds[2])), window_events, window_ratio.median, tool, window_ratio.least, window_ratio.most,
      window_unsynced.median, window_unsynced.least, window_unsynced.most);
  std::fflush(stdout);
  const std::string name = std::string(title) + ": ";
  bench::at_least(name + "backup from the window, speed over the synced tool's", window_ratio.median, 1 / 1.05);
  const double window_seconds = bench::median(seconds[2]);
  bench::at_most(name + "progress events a second that reached the window",
                 window_seconds > 0 ? static_cast<double>(window_events) / window_seconds : 0, 10);
  return true;
}

}  // namespace

int main() {
  bench::print_load("start");
  const int rounds = bench::rounds_setting(6);  // alternated; the medians count, since the machine is shared
  const char* rows_set = std::getenv("TESSALUNE_BENCH_ROWS");
  const long rows = rows_set != nullptr && std::atol(rows_set) > 0 ? std::atol(rows_set) : 3'000'000;
  const std::string n = std::to_string(rows);
  core::Runtime runtime;
  bool ok = true;
  {
    auto pg = testsupport::PostgresServer::start({.prefix = "backup-bench-pg"});
    if (!pg) return std::fprintf(stderr, "PostgreSQL: %s\n", pg.error().c_str()), 1;
    auto made = pg->psql({"-c", "CREATE DATABASE shop"});
    if (made.exit_code == 0)
      made = pg->psql({"-d", "shop", "-c",
                       "CREATE TABLE items AS SELECT g AS id, md5(g::text) AS name, g * 0.25 AS price, "
                       "now() - g * interval '1 second' AS at FROM generate_series(1, " +
                           n + ") g"});
    if (made.exit_code != 0) return std::fprintf(stderr, "%s\n", made.output.c_str()), 1;
    ok = bench_case("PostgreSQL",
                    R"({"type":"PostgreSQL","options":{"pg_dump_path":"","host":"127.0.0.1","port":")" +
                        std::to_string(pg->port()) +
                        R"(","username":"postgres","password":"","database":"shop","format":"Plain",)"
                        R"("statement":"Copy","schemas":[],"exclude_schemas":[],"tables":[],)"
                        R"("exclude_tables":[],"flags":["--no-owner"],"custom":"","proxy":null}})",
                    rows, rounds, runtime) &&
         ok;
  }
  {
    auto maria = testsupport::MariaDbServer::start({.prefix = "backup-bench-mariadb", .server_args = {"--skip-networking=0"}});
    if (!maria) return std::fprintf(stderr, "MariaDB: %s\n", maria.error().c_str()), 1;
    auto made = maria->client({"-e",
                               "CREATE USER 'tess'@'%' IDENTIFIED BY 'my pw'; GRANT ALL ON *.* TO 'tess'@'%'; "
                               "CREATE DATABASE shop; USE shop; CREATE TABLE items AS SELECT seq AS id, md5(seq) AS name, "
                               "seq * 0.25 AS price, NOW() - INTERVAL seq SECOND AS at FROM seq_1_to_" +
                                   n + ";"});
    if (made.exit_code != 0) return std::fprintf(stderr, "%s\n", made.output.c_str()), 1;
    ok = bench_case("MariaDB",
                    R"({"type":"MySQL","options":{"mysqldump_path":"","host":"127.0.0.1","port":")" +
                        std::to_string(maria->port()) +
                        R"(","username":"tess","password":"my pw","databases":["shop"],"tables":[],)"
                        R"("ignore_tables":[],"flags":[],"custom":"","proxy":null}})",
                    rows, rounds, runtime) &&
         ok;
  }
  {
    auto redis = testsupport::RedisServer::start({.prefix = "backup-bench-redis", .config_lines = {"enable-debug-command yes"}});
    if (!redis) return std::fprintf(stderr, "Redis: %s\n", redis.error().c_str()), 1;
    // As many keys as the tables' rows, with values of 64 bytes. redis-cli exits 0 on an error
    // reply, so the keys are counted.
    redis->cli({"DEBUG", "POPULATE", n, "key", "64"});
    auto made = redis->cli({"DBSIZE"});
    if (made.exit_code != 0 || made.output.find(n) == std::string::npos)
      return std::fprintf(stderr, "Redis keys not made: %s\n", made.output.c_str()), 1;
    ok = bench_case("Redis",
                    R"({"type":"Redis","options":{"redis_cli_path":"","host":"127.0.0.1","port":")" +
                        std::to_string(redis->port()) + R"(","proxy":null}})",
                    rows, rounds, runtime) &&
         ok;
  }
  bench::print_load("end");
  return ok ? bench::finish() : 1;
}

// SELECT * of a 1,000,000-row, 5-column table through the SQLite driver connection and the
// query answer's binary encoding, against `sqlite3 -batch FILE 'SELECT * FROM t' >/dev/null`
// on the same file in the same run. Reported: program_s, shell_s and ratio = program / shell
// (target: at most 1.2), with query_s and encode_s, the parts of program_s spent in the
// driver query and in the encoding; and the same comparison in CPU seconds (program_cpu_s,
// shell_cpu_s, cpu_ratio), which a machine shared with other work disturbs less than the
// elapsed time. Needs the sqlite3 command (Debian package sqlite3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include "core/runtime.hpp"
#include "results/binary.hpp"
#include "sqlite/connection.hpp"
#include "testsupport/testsupport.hpp"

extern char** environ;

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

constexpr int row_count = 1'000'000;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ShellRun {
  double seconds = -1;
  double cpu_seconds = 0;  // user and system time of the shell
};

ShellRun run_shell(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"sqlite3", "-batch", file.c_str(), "SELECT * FROM t", nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {std::chrono::duration<double>(Clock::now() - start).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::optional<sqlite::DriverConnection> open(const testsupport::TempDir& dir) {
  dylib::DriverSource source;
  source.config_dir = dir / "config";
  auto task = [](std::string path,
                 dylib::DriverSource src) -> Task<std::optional<Result<sqlite::DriverConnection, sqlite::SqliteError>>> {
    co_return co_await sqlite::sqlite_open(std::move(path), false, std::nullopt, std::nullopt, std::move(src));
  };
  auto opened = *core::run_until_complete(task((dir / "bench.db").string(), std::move(source)));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

void BM_SelectAllThroughDriver(benchmark::State& state) {
  testsupport::TempDir dir("ts-sqlite-bench");
  auto connection = open(dir);
  if (!connection) {
    state.SkipWithError("the SQLite driver did not open");
    return;
  }
  const auto filled =
      sqlite::sqlite_driver_execute(*connection,
                                    "CREATE TABLE t(id INTEGER, name TEXT, score REAL, note TEXT, flag INTEGER);"
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                                    "INSERT INTO t SELECT i, 'name-' || i, i * 0.5, printf('note %08d', i), i % 2 FROM n;");
  if (!filled) {
    state.SkipWithError(filled.error().display().c_str());
    return;
  }
  double program = 0, shell = 0, query = 0, encode = 0, program_cpu = 0, shell_cpu = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto start = Clock::now();
    {
      auto result = sqlite::sqlite_driver_query(*connection, "SELECT * FROM t");
      const auto queried = Clock::now();
      auto answer = results::encode_query_answer(*result);
      benchmark::DoNotOptimize(answer);
      const auto encoded = Clock::now();
      query += std::chrono::duration<double>(queried - start).count();
      encode += std::chrono::duration<double>(encoded - queried).count();
    }  // the result and the answer are freed inside the measured time, as a command frees them
    program += std::chrono::duration<double>(Clock::now() - start).count();
    program_cpu += process_cpu_seconds() - cpu_start;
    const auto s = run_shell((dir / "bench.db").string());
    if (s.seconds < 0) {
      state.SkipWithError("the sqlite3 shell failed (install Debian's sqlite3)");
      return;
    }
    shell += s.seconds;
    shell_cpu += s.cpu_seconds;
  }
  state.counters["rows"] = row_count;
  state.counters["program_s"] = program / static_cast<double>(state.iterations());
  state.counters["shell_s"] = shell / static_cast<double>(state.iterations());
  state.counters["query_s"] = query / static_cast<double>(state.iterations());
  state.counters["encode_s"] = encode / static_cast<double>(state.iterations());
  state.counters["ratio"] = shell > 0 ? program / shell : 0;
  state.counters["program_cpu_s"] = program_cpu / static_cast<double>(state.iterations());
  state.counters["shell_cpu_s"] = shell_cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ratio"] = shell_cpu > 0 ? program_cpu / shell_cpu : 0;
  if (shell > 0) tessalune::bench::at_most("SELECT * through the driver / the sqlite3 shell", program / shell, 1.2);
}
BENCHMARK(BM_SelectAllThroughDriver)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TS_BENCH_MAIN()

// The peak memory of a result far larger than the answer memory limit, through the SQLite and
// the DuckDB driver connection: 2,000,000 rows of an id and a 100-byte text (about 230 MB as the
// rows hold it), read once with a 32 MiB limit and once with a limit it stays under (8 GiB), each
// in a process of its own so that its peak resident memory (ru_maxrss) is its own. Reported per
// engine: limited_mib and whole_mib (peak resident MiB of the two runs), and ratio = limited /
// whole; the limited run must fail with the limit's text and the whole one must succeed. DuckDB is
// read three ways: the id and the text, with a date column beside them, and with nested columns
// (a list and a struct) in place of the text.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include "core/runtime.hpp"
#include "duckdb/connection.hpp"
#include "results/limit.hpp"
#include "sqlite/connection.hpp"
#include "testsupport/testsupport.hpp"

extern char** environ;

namespace {

using namespace tessalune;

constexpr std::uint64_t small_limit = std::uint64_t{32} << 20;
constexpr std::uint64_t large_limit = std::uint64_t{8} << 30;
// The SELECT of each shape read.
const char* select_of(const std::string& shape) {
  if (shape == "date") return "SELECT id, note, DATE '2000-01-01' + (id % 10000)::INTEGER AS day FROM t";
  if (shape == "nested") return "SELECT id, [id, id + 1] AS pair, {'n': note, 'k': id % 7} AS s FROM t";
  return "SELECT id, note FROM t";
}

dylib::DriverSource source_in(const std::string& dir) {
  dylib::DriverSource source;
  source.config_dir = std::filesystem::path(dir) / "config";
  return source;
}

std::optional<sqlite::DriverConnection> open_sqlite(const std::string& dir) {
  auto task = [](std::string path, dylib::DriverSource src) -> Task<Result<sqlite::DriverConnection, sqlite::SqliteError>> {
    co_return co_await sqlite::sqlite_open(std::move(path), false, std::nullopt, std::nullopt, std::move(src));
  };
  auto opened = core::run_until_complete(task(dir + "/bench.db", source_in(dir)));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

std::optional<duckdb::DuckDbConnection> open_duckdb(const std::string& dir) {
  auto task = [](std::string path, dylib::DriverSource src) -> Task<Result<duckdb::DuckDbConnection, duckdb::DuckDbError>> {
    co_return co_await duckdb::duckdb_open(std::move(path), false, std::nullopt, std::move(src));
  };
  auto opened = core::run_until_complete(task(dir + "/bench.duckdb", source_in(dir)));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// The child: one query under `limit`; exits 0 when it failed with the limit's text, 1 when it
// succeeded, 2 otherwise.
int child(const std::string& engine, const std::string& dir, std::uint64_t limit, const std::string& shape) {
  const char* select_big = select_of(shape);
  results::set_answer_memory_limit(limit);
  const std::string over = results::answer_too_large(limit);
  if (engine == "sqlite") {
    auto c = open_sqlite(dir);
    if (!c) return 2;
    auto r = sqlite::sqlite_driver_query(*c, select_big);
    if (r) return r->rows.dropped() ? 0 : 1;
    return r.error().display() == over ? 0 : 2;
  }
  auto c = open_duckdb(dir);
  if (!c) return 2;
  auto r = duckdb::duckdb_driver_query(*c, select_big);
  if (r) return r->rows.dropped() ? 0 : 1;
  return r.error().display() == over ? 0 : 2;
}

struct Run {
  int code = -1;
  double peak_mib = 0;
};

Run spawn_child(const std::string& engine, const std::string& dir, std::uint64_t limit, const std::string& shape) {
  const std::string limit_text = std::to_string(limit);
  const char* argv[] = {"/proc/self/exe", "--child", engine.c_str(), dir.c_str(), limit_text.c_str(), shape.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

bool fill(const std::string& engine, const std::string& dir) {
  if (engine == "sqlite") {
    auto c = open_sqlite(dir);
    return c && sqlite::sqlite_driver_execute(*c,
                                              "CREATE TABLE t(id INTEGER, note TEXT);"
                                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000) "
                                              "INSERT INTO t SELECT i, printf('%.100c', 'x') FROM n;")
                    .has_value();
  }
  auto c = open_duckdb(dir);
  return c &&
         duckdb::duckdb_driver_execute(*c, "CREATE TABLE t AS SELECT range AS id, repeat('x', 100) AS note FROM range(2000000)")
             .has_value();
}

void BM_PeakMemoryPastTheLimit(benchmark::State& state, const char* engine, const char* shape) {
  testsupport::TempDir dir("ts-answer-limit-bench");
  if (!fill(engine, dir.path().string())) {
    state.SkipWithError("the table could not be filled");
    return;
  }
  double limited = 0, whole = 0;
  for (auto _ : state) {
    const Run a = spawn_child(engine, dir.path().string(), small_limit, shape);
    const Run b = spawn_child(engine, dir.path().string(), large_limit, shape);
    if (a.code != 0 || b.code != 1) {
      const std::string codes = " (exit codes " + std::to_string(a.code) + " and " + std::to_string(b.code) + ", peaks " +
                                std::to_string(a.peak_mib) + " and " + std::to_string(b.peak_mib) + " MiB)";
      state.SkipWithError(("the limited run did not fail with the limit's text, or the whole run failed" + codes).c_str());
      return;
    }
    limited += a.peak_mib;
    whole += b.peak_mib;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["limited_mib"] = limited / n;
  state.counters["whole_mib"] = whole / n;
  state.counters["ratio"] = whole > 0 ? limited / whole : 0;
}

BENCHMARK_CAPTURE(BM_PeakMemoryPastTheLimit, sqlite, "sqlite", "text")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryPastTheLimit, duckdb, "duckdb", "text")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryPastTheLimit, duckdb_date, "duckdb", "date")->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeakMemoryPastTheLimit, duckdb_nested, "duckdb", "nested")->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return child(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argv[5]);
  return tessalune::bench::run_benchmarks(argc, argv);
}

// SELECT * of a 1,000,000-row, 5-column table through the DuckDB driver connection and the
// query answer's binary encoding, against a direct loop over the engine's C API reading
// every cell of the same query in the same run. Reported: program_s, direct_s and
// ratio = program / direct (target: at most 1.2), and the same in CPU seconds of the whole
// process, the engine's worker threads included (program_cpu_s, direct_cpu_s, cpu_ratio),
// which a machine shared with other work disturbs less than the elapsed time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <time.h>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include "core/runtime.hpp"
#include "results/binary.hpp"
#include "duckdb/connection.hpp"
#include "testsupport/testsupport.hpp"

// The part of the engine's C API the baseline calls, declared from its documented signatures.
extern "C" {
using idx_t = std::uint64_t;
struct duckdb_result {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  void* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
};
int duckdb_open(const char* path, void** out_database);
void duckdb_close(void** database);
int duckdb_connect(void* database, void** out_connection);
void duckdb_disconnect(void** connection);
int duckdb_query(void* connection, const char* query, duckdb_result* out_result);
void duckdb_destroy_result(duckdb_result* result);
idx_t duckdb_row_count(duckdb_result* result);
std::int64_t duckdb_value_int64(duckdb_result* result, idx_t col, idx_t row);
double duckdb_value_double(duckdb_result* result, idx_t col, idx_t row);
char* duckdb_value_varchar(duckdb_result* result, idx_t col, idx_t row);
void duckdb_free(void* ptr);
}

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

constexpr const char* select_all = "SELECT * FROM t";

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Elapsed seconds of the loop (negative on failure); its CPU seconds go to `cpu`.
double direct_loop(const std::string& path, double& cpu) {
  void* db = nullptr;
  void* conn = nullptr;
  if (duckdb_open(path.c_str(), &db) != 0 || duckdb_connect(db, &conn) != 0) return -1;
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  duckdb_result result{};
  if (duckdb_query(conn, select_all, &result) != 0) return -1;
  const idx_t rows = duckdb_row_count(&result);
  std::size_t bytes = 0;
  for (idx_t r = 0; r < rows; ++r) {
    bytes += static_cast<std::size_t>(duckdb_value_int64(&result, 0, r));
    for (idx_t c : {idx_t{1}, idx_t{3}}) {
      char* text = duckdb_value_varchar(&result, c, r);
      bytes += std::char_traits<char>::length(text);
      duckdb_free(text);
    }
    bytes += static_cast<std::size_t>(duckdb_value_double(&result, 2, r));
    bytes += static_cast<std::size_t>(duckdb_value_int64(&result, 4, r));
  }
  benchmark::DoNotOptimize(bytes);
  duckdb_destroy_result(&result);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cpu += process_cpu_seconds() - cpu_start;
  duckdb_disconnect(&conn);
  duckdb_close(&db);
  return seconds;
}

void BM_SelectAllThroughDriver(benchmark::State& state) {
  testsupport::TempDir dir("ts-duckdb-bench");
  const std::string path = (dir / "bench.duckdb").string();
  double program = 0, direct = 0, program_cpu = 0, direct_cpu = 0;
  for (auto _ : state) {
    {
      dylib::DriverSource source;
      source.config_dir = dir / "config";
      auto task = [](std::string p,
                     dylib::DriverSource s) -> Task<std::optional<Result<duckdb::DuckDbConnection, duckdb::DuckDbError>>> {
        co_return co_await duckdb::duckdb_open(
            std::move(p), false,
            "CREATE TABLE IF NOT EXISTS t AS SELECT i::BIGINT AS id, 'name-' || i AS name, i * 0.5 AS score, "
            "printf('note %08d', i) AS note, (i % 2)::BIGINT AS flag FROM range(1000000) r(i);",
            std::move(s));
      };
      auto opened = *core::run_until_complete(task(path, std::move(source)));
      if (!opened) {
        state.SkipWithError(opened.error().display().c_str());
        return;
      }
      const double cpu_start = process_cpu_seconds();
      const auto start = Clock::now();
      {
        auto result = duckdb::duckdb_driver_query(*opened, select_all);
        auto answer = results::encode_query_answer(*result);
        benchmark::DoNotOptimize(answer);
      }
      program += std::chrono::duration<double>(Clock::now() - start).count();
      program_cpu += process_cpu_seconds() - cpu_start;
    }  // closed before the baseline opens the same file
    const double d = direct_loop(path, direct_cpu);
    if (d < 0) {
      state.SkipWithError("the direct C API loop failed");
      return;
    }
    direct += d;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["program_s"] = program / n;
  state.counters["direct_s"] = direct / n;
  state.counters["ratio"] = direct > 0 ? program / direct : 0;
  state.counters["program_cpu_s"] = program_cpu / n;
  state.counters["direct_cpu_s"] = direct_cpu / n;
  state.counters["cpu_ratio"] = direct_cpu > 0 ? program_cpu / direct_cpu : 0;
  if (direct > 0) tessalune::bench::at_most("SELECT * through the driver / the direct C API loop", program / direct, 1.2);
}
BENCHMARK(BM_SelectAllThroughDriver)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TS_BENCH_MAIN()

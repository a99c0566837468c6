// The PostgreSQL window against psql on the same local server, in the same run:
//
// - BM_sql_query_vs_psql: a million rows of five columns through database_query and
//   encode_query_answer (what sql_query answers), then `psql -At -c` of the same query into
//   /dev/null. Counters: "psql_ratio" (our time over psql's, both timed in every iteration),
//   "peak_ratio" (the most memory our side held at once over the encoded answer's size),
//   "encoded_bytes", and "query_s", the part of our time spent before encoding.
// - BM_pg_read_results: the same query collected raw on a session of its own, without type
//   naming or decoding: the exchange's share of our time.
// - BM_sql_batch_insert_vs_psql: 100,000 generated rows through database_batch_insert (100 rows
//   per statement, as sql_batch_insert runs them), then `psql -f` of the file that
//   export_batch_insert_file writes for the same options. Counter "psql_ratio".
//
// The server is started by the benchmark itself (initdb in a temporary folder, trust login on
// a free loopback port) and stopped at exit.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <malloc.h>

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>

#include "batch-insert/lib.hpp"
#include "core/runtime.hpp"
#include "database/records.hpp"
#include "database/connect.hpp"
#include "pgsq/lib.hpp"
#include "testsupport/servers.hpp"

namespace {

// Live heap bytes and their high-water mark, by the allocator's own block sizes.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocated(void* p) {
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) {
    note_allocated(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (!p) return;
  live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace tessalune;
using namespace tessalune::database;
using Clock = std::chrono::steady_clock;

constexpr const char* million_rows_sql = "SELECT g, g::text, g*1.5, now(), md5(g::text) FROM generate_series(1,1000000) g";
constexpr std::uint64_t batch_rows = 100'000;

// One server, one run time and one window connection for the whole binary.
struct Setup {
  std::optional<testsupport::PostgresServer> server;
  core::Runtime runtime{1};
  std::optional<DatabaseConnection> window;
  std::string error;

  static Setup& get() {
    static Setup setup;
    return setup;
  }

 private:
  Setup() {
    auto started = testsupport::PostgresServer::start({.prefix = "postgres-bench"});
    if (!started) {
      error = "postgres did not start: " + started.error();
      return;
    }
    server.emplace(std::move(*started));
    config::PostgresConfig record;
    record.host = "127.0.0.1";
    record.port = server->port();
    record.user = "postgres";
    record.database = "postgres";
    record.tls.mode = config::PostgresTlsMode::Disabled;
    auto connected = core::block_on(runtime, database_connect(config::ConnectionConfig(std::in_place_index<2>, record)));
    if (!connected) {
      error = "connect failed: " + connected.error().display();
      return;
    }
    window.emplace(std::move(*connected));
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time to the decoded result, beside the whole time.
Clock::duration query_time{};

Task<Result<std::size_t, std::string>> query_and_encode(DatabaseConnection window, std::string sql) {
  const auto start = Clock::now();
  auto result = co_await database_query(std::move(window), std::move(sql));
  query_time += Clock::now() - start;
  if (!result) co_return Unexpected(result.error().display());
  auto answer = encode_query_answer(*result);
  if (!answer) co_return Unexpected(answer.error());
  co_return answer->size();
}

void BM_sql_query_vs_psql(benchmark::State& state) {
  auto& setup = Setup::get();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  Clock::duration ours{}, theirs{};
  std::size_t encoded = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = live_bytes.load();
    peak_bytes.store(base);
    const auto start = Clock::now();
    auto size = core::block_on(setup.runtime, query_and_encode(*setup.window, million_rows_sql));
    const auto mid = Clock::now();
    if (!size) {
      state.SkipWithError(size.error().c_str());
      return;
    }
    encoded = *size;
    peak = std::max(peak, peak_bytes.load() - base);

    auto psql = setup.server->psql({"-At", "-o", "/dev/null", "-c", million_rows_sql});
    const auto end = Clock::now();
    if (psql.exit_code != 0) {
      state.SkipWithError(("psql failed: " + psql.output).c_str());
      return;
    }
    ours += mid - start;
    theirs += end - mid;
  }
  state.counters["ours_s"] = seconds(ours) / static_cast<double>(state.iterations());
  state.counters["psql_s"] = seconds(theirs) / static_cast<double>(state.iterations());
  state.counters["psql_ratio"] = seconds(ours) / seconds(theirs);
  state.counters["query_s"] = seconds(query_time) / static_cast<double>(state.iterations());
  state.counters["encoded_bytes"] = static_cast<double>(encoded);
  state.counters["peak_ratio"] = static_cast<double>(peak) / static_cast<double>(encoded);
}

// The collection alone (pg_read_results on a session of its own): where the exchange ends and
// decoding begins, for profiling.
Task<Result<std::size_t, std::string>> collect_only(std::uint16_t port) {
  pgsq::PgConfig config = pgsq::pg_config_default();
  config.host = "127.0.0.1";
  config.port = port;
  config.database = "postgres";
  config.tls_mode = pgsq::PostgresTlsMode::Disabled;
  auto executor = co_await boost::asio::this_coro::executor;
  auto client = co_await pgsq::pg_connect(executor, std::move(config));
  if (!client) co_return Unexpected(client.error().display());
  auto results = co_await pgsq::pg_read_results(*client, million_rows_sql);
  if (!results) co_return Unexpected(results.error().display());
  co_return std::get<pgsq::PgRows<pgsq::FieldDescription>>(results->front()).rows.size();
}

void BM_pg_read_results(benchmark::State& state) {
  auto& setup = Setup::get();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto rows = core::block_on(setup.runtime, collect_only(setup.server->port()));
    if (!rows) {
      state.SkipWithError(rows.error().c_str());
      return;
    }
  }
}

batch_insert::BatchInsertOptions batch_options() {
  using namespace batch_insert;
  BatchInsertOptions options;
  options.entry = "bench_rows";
  options.columns = {
      {"id", {RandomInteger{1, 1'000'000'000}}},        {"name", {RandomText{5, 24}}}, {"email", {RandomEmail{}}},
      {"price", {RandomFloat{0, 10000, std::nullopt}}}, {"active", {RandomBoolean{}}}, {"created", {RandomDatetime{}}},
  };
  options.count = batch_rows;
  return options;
}

Task<Result<void, std::string>> insert_rows(DatabaseConnection window, batch_insert::BatchInsertGenerator generator) {
  auto done = co_await database_batch_insert(
      std::move(window), batch_insert::BatchInsertStatements(std::move(generator), batch_insert::INSERT_BATCH_ROWS, batch_rows));
  if (!done) co_return Unexpected(done.error().display());
  co_return Result<void, std::string>();
}

void BM_sql_batch_insert_vs_psql(benchmark::State& state) {
  auto& setup = Setup::get();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return;
  }
  auto generator = batch_insert::batch_insert_generator_new(batch_options(), batch_insert::LiteralStyle::standard);
  if (!generator) {
    state.SkipWithError(generator.error().c_str());
    return;
  }
  testsupport::TempDir folder("postgres-bench-file");
  const std::string file = (folder.path() / "insert.sql").string();
  auto random = batch_insert::RandomSource::seeded(7);
  if (auto written = batch_insert::export_batch_insert_file(file, *generator, batch_rows, random); !written) {
    state.SkipWithError(written.error().c_str());
    return;
  }
  const char* reset =
      "DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (id bigint, name text, email text, price real, "
      "active boolean, created timestamp)";
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    state.PauseTiming();
    setup.server->psql({"-c", reset});
    state.ResumeTiming();
    const auto start = Clock::now();
    auto inserted = core::block_on(setup.runtime, insert_rows(*setup.window, *generator));
    const auto mid = Clock::now();
    if (!inserted) {
      state.SkipWithError(inserted.error().c_str());
      return;
    }
    state.PauseTiming();
    setup.server->psql({"-c", reset});
    state.ResumeTiming();
    const auto again = Clock::now();
    auto psql = setup.server->psql({"-f", file});
    const auto end = Clock::now();
    if (psql.exit_code != 0) {
      state.SkipWithError(("psql failed: " + psql.output.substr(0, 400)).c_str());
      return;
    }
    ours += mid - start;
    theirs += end - again;
  }
  state.counters["ours_s"] = seconds(ours) / static_cast<double>(state.iterations());
  state.counters["psql_s"] = seconds(theirs) / static_cast<double>(state.iterations());
  state.counters["psql_ratio"] = seconds(ours) / seconds(theirs);
}

}  // namespace

BENCHMARK(BM_sql_query_vs_psql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_pg_read_results)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_sql_batch_insert_vs_psql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

TS_BENCH_MAIN()

// The local store's hot reads: the connection list over 1,000 saved connections (every blob
// opened) and history paging over 1,000,000 recorded runs. Each benchmark also times the same
// statement run bare through the SQLite C interface, and reports our time as a ratio to it
// ("x_bare_sqlite"), so the figure does not depend on the machine. The history page is also set
// beside the full scan every page was before the store indexed runs by query ("x_full_scan",
// the median of alternated rounds' ratios, bench/rounds.hpp): the same rows, read without the
// index.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/client/client.hpp"
#include "app/client/crypto.hpp"
#include "bench/rounds.hpp"

namespace {

using namespace tessalune::client;
using Clock = std::chrono::steady_clock;

constexpr int saved_connections = 1000;
constexpr int history_rows = 1000000;
constexpr int history_queries = 10;  // runs are spread over this many saved queries

struct BenchStore {
  std::filesystem::path folder;
  std::optional<Client> client;

  BenchStore() {
    ::setenv(sealing_key_variable, "0123456789abcdefghijklmnopqrstuv", 1);
    std::random_device random;
    folder = std::filesystem::temp_directory_path() / ("tessalune-client-bench-" + std::to_string(random()));
    std::filesystem::create_directories(folder);
    client.emplace(std::move(Client::open(folder).value()));
    const auto config =
        tessalune::config::read_connection_config_from_text(
            R"({"type":"PostgreSQL","options":{"host":"db.example.com","port":5432,"user":"app","password":"s3cret",)"
            R"("database":"main","tls":{"mode":"VerifyFull","config":{"cert":null,"key":null,"ca":null}},"proxy":null}})")
            .value();
    // Only the setup skips the disk flushes; the measured reads run as the program runs them.
    (void)client->access().connection().execute("PRAGMA synchronous = OFF");
    for (int i = 0; i < saved_connections; ++i) (void)client->insert_connection("connection " + std::to_string(i), config);
    auto access = client->access();
    (void)access.connection().execute(
        fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                    "INSERT INTO history SELECT printf('h%07d', i), 'c', 'q' || (i % {}), 'SELECT ' || i || ' FROM t', "
                    "CASE WHEN i % 7 = 0 THEN 'relation t does not exist' END, 1700000000000 + i FROM n",
                    history_rows, history_queries));
  }
  ~BenchStore() {
    client.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

BenchStore& store() {
  static BenchStore instance;
  return instance;
}

// The statement run bare: prepared, stepped, every column read, finalised.
double bare_seconds(const std::string& sql, const std::string& text_param, std::int64_t limit, std::int64_t offset, int runs) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((store().folder / "data.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const auto start = Clock::now();
  for (int r = 0; r < runs; ++r) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (!text_param.empty()) {
      sqlite3_bind_text(stmt, 1, text_param.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 2, limit);
      sqlite3_bind_int64(stmt, 3, offset);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        benchmark::DoNotOptimize(sqlite3_column_blob(stmt, c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, c));
      }
    }
    sqlite3_finalize(stmt);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / runs;
  sqlite3_close(db);
  return seconds;
}

void BM_ConnectionList(benchmark::State& state) {
  Client& client = *store().client;
  const double bare = bare_seconds("SELECT cid, name, config FROM connection ORDER BY sort", {}, 0, 0, 20);
  double ours = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto items = client.list_connections();
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    listed = items ? items->size() : 0;
    benchmark::DoNotOptimize(items);
  }
  if (listed != saved_connections) state.SkipWithError("the list is incomplete");
  state.counters["x_bare_sqlite"] = (ours / static_cast<double>(state.iterations())) / bare;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * saved_connections);
}
BENCHMARK(BM_ConnectionList)->Unit(benchmark::kMillisecond);

// One page of one saved query's runs, as the history popover asks for it, read through the
// index on qid.
void BM_HistoryPage(benchmark::State& state) {
  Client& client = *store().client;
  const std::int32_t page = static_cast<std::int32_t>(state.range(0));
  constexpr std::int32_t limit = 30;  // the popover's page
  const std::string sql =
      "SELECT hid, content, error, created_at FROM history WHERE qid = ?1 ORDER BY created_at DESC LIMIT ?2 OFFSET ?3";
  const std::int64_t offset = static_cast<std::int64_t>(limit) * (page - 1);
  const double bare = bare_seconds(sql, "q3", limit, offset, 5);
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto rows = client.query_history_list("q3", page, limit);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    if (!rows || rows->size() != static_cast<std::size_t>(limit)) state.SkipWithError("the page is incomplete");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["x_bare_sqlite"] = (ours / static_cast<double>(state.iterations())) / bare;

  // Our page beside the same page read as before the index, by a scan of every run.
  constexpr int rounds = 7;
  const std::string scan =
      "SELECT hid, content, error, created_at FROM history NOT INDEXED WHERE qid = ?1 ORDER BY created_at DESC LIMIT ?2 "
      "OFFSET ?3";
  const auto measured =
      tessalune::bench::alternate(rounds, {[&] {
                                             const auto start = Clock::now();
                                             auto rows = client.query_history_list("q3", page, limit);
                                             benchmark::DoNotOptimize(rows);
                                             return rows && rows->size() == static_cast<std::size_t>(limit)
                                                        ? std::chrono::duration<double>(Clock::now() - start).count()
                                                        : -1.0;
                                           },
                                           [&] { return bare_seconds(scan, "q3", limit, offset, 1); }});
  const auto ratio = tessalune::bench::spread(tessalune::bench::ratios(measured[0], measured[1]));
  state.counters["x_full_scan"] = ratio.median;
  state.counters["page_ms"] = tessalune::bench::median(measured[0]) * 1000;
  state.counters["full_scan_ms"] = tessalune::bench::median(measured[1]) * 1000;
}
BENCHMARK(BM_HistoryPage)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

// A page asked with a negative limit: the engine read it as no limit and answered all 100,000
// runs of the query; it is an empty page now, and a limit beyond 500 a page of 500.
void BM_HistoryPageUnbounded(benchmark::State& state) {
  Client& client = *store().client;
  std::size_t most = 0;
  for (auto _ : state) {
    auto rows = client.query_history_list("q3", 1, static_cast<std::int32_t>(state.range(0)));
    most = std::max(most, rows ? rows->size() : 0);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(most);
  if (most > 500) state.SkipWithError("a page held more than 500 runs");
}
BENCHMARK(BM_HistoryPageUnbounded)->Arg(-1)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

// sql_query of SELECT * over a 1,000,000-row, 5-column table on a MariaDB started here, end to
// end to the encoded binary answer, against the server's own command-line client running the
// same query over TCP with its rows written to /dev/null, in the same run. Reported: program_s,
// client_s and ratio = program / client.
//
// The program asks every connection for protocol compression, which the client does not do by
// default; on a loopback link compressing costs the server more than it saves. So the client
// also runs with --compress: client_compressed_s and ratio_compressed compare like with like.
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <fmt/format.h>

#include "core/runtime.hpp"
#include "database/commands.hpp"
#include "testsupport/servers.hpp"

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

constexpr const char* select_all = "SELECT * FROM b.big";

// Integers, a short text, a float and a date-time: the usual mix of a table's columns.
constexpr const char* fill =
    "CREATE DATABASE b; CREATE TABLE b.big (id INT PRIMARY KEY, qty BIGINT, name VARCHAR(32), score DOUBLE,"
    " at DATETIME) ENGINE=InnoDB;"
    "INSERT INTO b.big SELECT seq, seq * 7, CONCAT('name-', seq), seq / 3, '2024-01-01' + INTERVAL seq SECOND"
    " FROM b.seq_1_to_1000000;"
    "CREATE USER 'bench'@'%' IDENTIFIED BY 'bench-pw'; GRANT ALL ON *.* TO 'bench'@'%';";

double program_run(std::uint16_t port) {
  config::MySqlConfig record;
  record.host = "127.0.0.1";
  record.port = port;
  record.user = "bench";
  record.password = "bench-pw";
  auto task = [](config::MySqlConfig record) -> Task<double> {
    database::ConnectionStore store;
    auto connected =
        co_await database::connect_command(store, "bench", config::ConnectionConfig(std::in_place_index<6>, std::move(record)));
    if (!connected) co_return -1;
    const auto start = Clock::now();
    auto answer = co_await database::sql_query_command(store, "bench", select_all);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer) co_return -1;
    benchmark::DoNotOptimize(answer->data());
    co_await store.close_window_connection("bench");
    co_return seconds;
  };
  return core::run_until_complete(task(std::move(record)));
}

double client_run(std::uint16_t port, bool compress) {
  const std::string command =
      fmt::format("MYSQL_PWD=bench-pw mariadb --protocol=TCP -h 127.0.0.1 -P {} -u bench {}-B -N -e '{}' > /dev/null", port,
                  compress ? "--compress " : "", select_all);
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SqlQueryAgainstTheCommandLineClient(benchmark::State& state) {
  auto server = testsupport::MariaDbServer::start({.prefix = "mysql-bench", .server_args = {"--skip-networking=0"}});
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  if (auto made = server->client({"-e", fill}); made.exit_code != 0) {
    state.SkipWithError(made.output.c_str());
    return;
  }
  double program = 0, client = 0, compressed = 0;
  // One of each first, so both meet a warm buffer pool.
  if (program_run(server->port()) < 0 || client_run(server->port(), false) < 0) {
    state.SkipWithError("a warm-up run failed");
    return;
  }
  for (auto _ : state) {
    const double p = program_run(server->port());
    const double c = client_run(server->port(), false);
    const double z = client_run(server->port(), true);
    if (p < 0 || c < 0 || z < 0) {
      state.SkipWithError(p < 0 ? "sql_query failed" : "the command-line client failed");
      return;
    }
    program += p;
    client += c;
    compressed += z;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["program_s"] = program / n;
  state.counters["client_s"] = client / n;
  state.counters["client_compressed_s"] = compressed / n;
  state.counters["ratio"] = client > 0 ? program / client : 0;
  state.counters["ratio_compressed"] = compressed > 0 ? program / compressed : 0;
}
BENCHMARK(BM_SqlQueryAgainstTheCommandLineClient)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TS_BENCH_MAIN()

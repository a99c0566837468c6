// From Run to rows on screen in the real window: the release program under a private X server
// runs `SELECT * FROM t` (5 columns) in a query tab by itself, and every stage of the answer is
// timed from the marks the program, its web process and the page write (core/stage_log.hpp):
//
//   engine     the engine's statement, rows read into the program
//   encode     the rows into the binary answer (the rows' own blocks behind a header, not copied)
//   handover   the answer handed to WebKit (shared memory: written to a memory file and sent)
//   arrive     until the page holds the answer's bytes; with shared memory in two parts,
//              ipc (until the web process reads the memory file's first piece) and take
//              (until the page's gathering worker has put the pieces together). Meanwhile the
//              decoding worker reads each piece as it comes (read_ms: from the first piece
//              until it has read the last). take_busy_ms is the page's own thread copying the
//              pieces out of the extension's buffer, read_busy_ms and gather_busy_ms the two
//              workers' time on the pieces
//   decode     the page's worker reads the answer into column blocks (with shared memory: what
//              is left of that once the answer is in)
//   draw       until the first frame that shows the rows
//   total_ms   Run to rows drawn, all of the above and the call's way in
//
// beside the engine's own shell on the same table in the same round (`sqlite3 -batch FILE
// 'SELECT * FROM t' > /dev/null`, `psql -At -c 'SELECT * FROM t' > /dev/null`): ratio is
// total_ms / shell_ms. frame_ms is the longest time between two frames of the page from Run
// until the rows were drawn (frame_end_ms: when that frame came, from Run); stop_ok is 1 when the run button said Run again in that frame.
// prog_MB and web_MB are the peak resident memory of the program and of its web process above
// what they held when Run was pressed; answer_MB is the answer's size. Figures are medians over
// the rounds; a fresh program serves each round, so that peaks are one answer's.
//
// The _scheme cases carry the answer through the tessalune: scheme only (TESSALUNE_SCHEME_ONLY),
// as every answer went before the shared-memory hand-over. Needs Xvfb, dbus-daemon, sqlite3,
// and PostgreSQL 15's server and psql.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace {

namespace ts = tessalune::testsupport;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 3;
const std::vector<int> sizes{200'000, 1'000'000};

// The table of both engines: an integer key, a short text, a real, a small integer, a text.
std::string sqlite_fill(int n) {
  return "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, code INTEGER, label TEXT);"
         "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
         std::to_string(n) +
         ") INSERT INTO t SELECT i, 'name ' || i, i * 0.25, i % 1000, 'label ' || (i * 7919 % 100000) FROM g;";
}
std::string postgres_fill(int n) {
  return "CREATE TABLE t AS SELECT g AS id, 'name ' || g AS name, g * 0.25 AS amount, g % 1000 AS code, 'label ' || "
         "(g::bigint * 7919 % 100000) AS label FROM generate_series(1, " +
         std::to_string(n) + ") g";
}

// Wall time of a command with its output thrown away.
double timed(const std::vector<std::string>& argv) {
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct World {
  std::optional<ts::PrivateDisplay> display;
  std::optional<ts::TempDir> dir;
  std::optional<ts::PostgresServer> pg;
  std::string error;
  std::filesystem::path file(int n) const { return dir->path() / ("t" + std::to_string(n) + ".db"); }
  World() {
    auto d = ts::PrivateDisplay::start();
    if (!d) {
      error = d.error();
      return;
    }
    display.emplace(std::move(*d));
    dir.emplace("tessalune-run-rows");
    auto server = ts::PostgresServer::start({"run-rows-bench"});
    if (!server) {
      error = server.error();
      return;
    }
    pg.emplace(std::move(*server));
    for (int n : sizes) {
      auto made = ts::run_command({{"sqlite3", file(n).string(), sqlite_fill(n)}});
      if (made.exit_code != 0) error = "sqlite3: " + made.output;
      auto db = "b" + std::to_string(n);
      auto created = pg->psql({"-d", "postgres", "-c", "CREATE DATABASE " + db});
      auto filled = pg->psql({"-d", db, "-c", postgres_fill(n)});
      if (created.exit_code != 0 || filled.exit_code != 0) error = "psql: " + created.output + filled.output;
    }
  }
};

World& world() {
  static World w;
  return w;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum class Engine { sqlite, postgres };

void run_rows(benchmark::State& state, Engine engine, bool scheme_only) {
  auto& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const auto db = "b" + std::to_string(n);
  std::string bench = R"({"sql":"SELECT * FROM t")";
  std::vector<std::string> shell;
  if (engine == Engine::postgres) {
    bench +=
        R"(,"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" + std::to_string(w.pg->port()) +
        R"(,"user":"postgres","password":"","database":")" + db +
        R"(","readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}})";
    shell = {"psql", "-At",      "-h", "127.0.0.1", "-p", std::to_string(w.pg->port()),
             "-U",   "postgres", "-d", db,          "-c", "SELECT * FROM t"};
  } else {
    shell = {"sqlite3", "-batch", w.file(n).string(), "SELECT * FROM t"};
  }
  bench += "}";
  // The program opens its window on a SQLite file in both cases; the PostgreSQL case connects
  // that window to the server.
  std::map<std::string, std::vector<double>> figures;
  for (auto _ : state) {
    double shell_ms = timed(shell);
    ts::WindowRunOptions o{TESSALUNE_PROGRAM, w.file(n), bench};
    if (scheme_only) o.env.push_back({"TESSALUNE_SCHEME_ONLY", "1"});
    auto run = ts::run_in_window(*w.display, o);
    if (!run) {
      state.SkipWithError(run.error().substr(0, 4000).c_str());
      return;
    }
    auto span = [&](const char* a, const char* b) { return run->between(a, b).value_or(-1); };
    double total = span("run", "drawn");
    figures["engine_ms"].push_back(span("command", "engine"));
    figures["encode_ms"].push_back(span("engine", "encoded"));
    figures["handover_ms"].push_back(span("encoded", "handed"));
    figures["arrive_ms"].push_back(span("handed", "arrived"));
    if (!scheme_only) {
      figures["ipc_ms"].push_back(span("handed", "mapped"));
      figures["take_ms"].push_back(span("mapped", "taken"));
      figures["response_ms"].push_back(span("handed", "response"));
      auto busy = [&](const char* stage, const char* figure) {
        if (run->stages.count(stage) && !run->stages.at(stage).detail.empty())
          figures[figure].push_back(std::stod(run->stages.at(stage).detail));
      };
      busy("taken", "take_busy_ms");
      busy("read", "read_busy_ms");
      busy("gathered", "gather_busy_ms");
      figures["read_ms"].push_back(span("mapped", "read"));
    }
    figures["decode_ms"].push_back(span("arrived", "decoded"));
    figures["draw_ms"].push_back(span("decoded", "drawn"));
    figures["total_ms"].push_back(total);
    figures["shell_ms"].push_back(shell_ms);
    figures["ratio"].push_back(shell_ms > 0 ? total / shell_ms : 0);
    if (run->stages.count("frame")) {
      double longest = 0, ended = 0;
      std::sscanf(run->stages.at("frame").detail.c_str(), "%lf %lf", &longest, &ended);
      figures["frame_ms"].push_back(longest);
      figures["frame_end_ms"].push_back(ended);
    }
    const auto& drawn = run->stages.at("drawn").detail;
    figures["stop_ok"].push_back(drawn.find("\"run\":\"Stop") == std::string::npos ? 1 : 0);
    figures["prog_MB"].push_back((run->program_peak_kb - run->program_idle_kb) / 1024.0);
    figures["web_MB"].push_back((run->web_peak_kb - run->web_idle_kb) / 1024.0);
    figures["prog_idle_MB"].push_back(run->program_idle_kb / 1024.0);
    figures["web_idle_MB"].push_back(run->web_idle_kb / 1024.0);
    if (run->stages.count("arrived")) figures["answer_MB"].push_back(std::stod(run->stages.at("arrived").detail) / 1048576.0);
    state.SetIterationTime(total / 1000);
  }
  for (auto& [name, values] : figures) state.counters[name] = median(values);
}

void BM_Sqlite(benchmark::State& s) { run_rows(s, Engine::sqlite, false); }
void BM_Sqlite_scheme(benchmark::State& s) { run_rows(s, Engine::sqlite, true); }
void BM_Postgres(benchmark::State& s) { run_rows(s, Engine::postgres, false); }
void BM_Postgres_scheme(benchmark::State& s) { run_rows(s, Engine::postgres, true); }

BENCHMARK(BM_Sqlite)->Arg(200'000)->Arg(1'000'000)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Postgres)->Arg(200'000)->Arg(1'000'000)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_scheme)->Arg(200'000)->Arg(1'000'000)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Postgres_scheme)->Arg(200'000)->Arg(1'000'000)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

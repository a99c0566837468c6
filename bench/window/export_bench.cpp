// A result exported to a CSV file in the real window, on the user's own path: the release
// program under a private X server runs `SELECT * FROM t` in its query tab (typed, Ctrl+Enter,
// as run_rows_bench does), and once the rows are drawn the footer's Export button is clicked,
// then the popover's Export (CSV, the default), and the save dialog that opens is answered as a
// user answers it: the new file's path typed into its name field and Return pressed. The clock
// runs from that Return until the file is at its path (the program writes a part file beside it
// and renames it over the path only once the last row is in and synced), against the engine's
// own client writing the same rows to a CSV file with its header:
//
//   SQLite      sqlite3 -csv -header FILE 'SELECT * FROM t' > out.csv
//   PostgreSQL  psql -c "\copy (SELECT * FROM t) TO 'out.csv' WITH (FORMAT csv, HEADER)"
//
// the client's file synced too (bench/report.hpp's fsync_seconds), in rounds that alternate
// which of the two goes first. export_ms and client_ms are medians; ratio is the median of the
// rounds' export_ms / client_ms (ratio_lo, ratio_hi the least and the most). Memory: web_grow_MB
// is how far the web process's resident memory rose above what it held at the Return until the
// file was complete, prog_grow_MB the same of the program, file_MB the file's size; memory is
// flat when neither grows by more than a fraction of the file. make_ms, send_ms and turns_ms
// split the page's part (its "exported" mark): making the pieces, handing them to the program
// (until each was written), and the turns the page gives its drawing between pieces. Bounds: ratio at most 1.5, each
// process's growth in its worst round at most half the file. The table is run_rows_bench's: 5
// columns, an integer, a 20-character text, a real, a date as text and a 40-character text.
// Needs Xvfb, dbus-daemon, sqlite3, and PostgreSQL 15's server and psql. With
// TESSALUNE_BENCH_ROUNDS=N, N rounds instead of 4. TESSALUNE_PROGRAM_BEFORE=/path/to/an/older/
// tessalune adds that program's figures as a third side of every round, and how long this build
// took against it (the median of the rounds' ratios); the bounds are this build's only. The
// PostgreSQL case also checks each file against psql's: the same bytes, less psql's line break
// after the last row.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "bench/window/rows_world.hpp"
#include "core/process_memory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"
#include "testsupport/window_steps.hpp"

namespace {

namespace ts = tessalune::testsupport;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const int rounds = tessalune::bench::rounds_setting(4);  // even: each side goes first as often
constexpr int row_count = 1'000'000;

tessalune::bench::RowsWorld& world() {
  static tessalune::bench::RowsWorld w("export-bench", {row_count});
  return w;
}

struct Exported {
  double ms = 0;
  double web_grow_mb = 0, prog_grow_mb = 0;
  double file_mb = 0;
  double make_ms = 0, send_ms = 0, turns_ms = 0;
};

// Drives the window whose rows are drawn: Export, Export, the dialog answered with `target`,
// and the clock from Return until the file is there.
tessalune::Result<Exported, std::string> export_rows(ts::WindowProgram& w, const fs::path& target) {
  Exported e;
  if (auto r = ts::window_steps::export_to_dialog(w, target.string()); !r) return tessalune::Unexpected(r.error());
  const pid_t pid = w.pid();
  const auto web = ts::web_process(pid);
  if (!web) return tessalune::Unexpected<std::string>("no web process");
  const long web_before = tessalune::core::status_kib(*web, "VmRSS"), prog_before = tessalune::core::status_kib(pid, "VmRSS");
  tessalune::core::restart_peak(*web);
  tessalune::core::restart_peak(pid);
  const auto t0 = Clock::now();
  if (auto r = w.input().press("Return"); !r) return tessalune::Unexpected(r.error());
  while (!fs::exists(target)) {
    if (Clock::now() - t0 > 120s) return tessalune::Unexpected<std::string>("the file never came");
    std::this_thread::sleep_for(1ms);
  }
  e.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  e.web_grow_mb = (tessalune::core::status_kib(*web, "VmHWM") - web_before) / 1024.0;
  e.prog_grow_mb = (tessalune::core::status_kib(pid, "VmHWM") - prog_before) / 1024.0;
  e.file_mb = static_cast<double>(fs::file_size(target)) / 1048576.0;
  // The page's split of the time: making the pieces, handing them over, the turns it gave.
  if (auto split = w.wait_mark(
          "exported", 0, [](const std::string&) { return true; }, 60s)) {
    std::sscanf(split->c_str(), "%lf %lf %lf", &e.make_ms, &e.send_ms, &e.turns_ms);
  }
  // The popover closes once the page has heard that the file is complete.
  auto closed = w.wait_seen(
      "popover", 0, [](const ts::WindowProgram::Seen& s) { return !s.shown; }, 60s);
  if (!closed) return tessalune::Unexpected("the popover stayed: " + closed.error());
  return e;
}

enum class Engine { sqlite, postgres };

void export_csv(benchmark::State& state, Engine engine) {
  auto& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const std::string watch =
      R"("watch":{"export":".grid-footer .btn.ghost","go":".export-popover .btn.primary","popover":".export-popover"})";
  std::string bench = "{" + watch + "}";
  std::vector<std::string> client;
  const fs::path client_file = w.dir->path() / "client.csv";
  if (engine == Engine::postgres) {
    bench =
        "{" + watch + R"(,"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" + std::to_string(w.pg->port()) +
        R"(,"user":"postgres","password":"","database":")" + tessalune::bench::RowsWorld::database(row_count) +
        R"(","readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}})";
    client = {"psql",
              "-h",
              "127.0.0.1",
              "-p",
              std::to_string(w.pg->port()),
              "-U",
              "postgres",
              "-d",
              tessalune::bench::RowsWorld::database(row_count),
              "-c",
              "\\copy (SELECT * FROM t) TO '" + client_file.string() + "' WITH (FORMAT csv, HEADER)"};
  } else {
    client = {"sqlite3", "-csv", "-header", w.file(row_count).string(), "SELECT * FROM t"};
  }
  auto run_client = [&] {
    fs::remove(client_file);
    const double ms =
        engine == Engine::postgres ? tessalune::bench::timed(client) : tessalune::bench::timed(client, client_file.string());
    const double sync = tessalune::bench::fsync_seconds(client_file.string());
    return ms < 0 || sync < 0 ? -1.0 : ms + sync * 1000;
  };
  // The programs of the round: this build, and an older one where TESSALUNE_PROGRAM_BEFORE names
  // it, each with its figures; all of them and the client take turns in each round.
  struct Side {
    std::string name;
    fs::path program;
    std::map<std::string, std::vector<double>> figures;
    double worst_web = 0, worst_prog = 0;
  };
  std::vector<Side> programs{{"", ts::in_build_tree(TESSALUNE_PROGRAM), {}}};
  if (const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE"))
    programs.push_back({std::string(" (") + before + ")", before, {}});
  std::string failure;
  double file_mb = 0;
  int round = 0;
  const std::string engine_name = engine == Engine::postgres ? "PostgreSQL" : "SQLite";
  for (auto _ : state) {
    std::vector<Exported> got(programs.size());
    std::vector<fs::path> targets;
    for (std::size_t k = 0; k < programs.size(); ++k) targets.push_back(w.dir->path() / ("export-" + std::to_string(k) + ".csv"));
    std::vector<std::function<double()>> sides{run_client};
    for (std::size_t k = 0; k < programs.size(); ++k) {
      sides.push_back([&, k]() -> double {
        const fs::path& target = targets[k];
        ts::WindowRunOptions o{programs[k].program, w.file(row_count), "SELECT * FROM t", bench};
        auto run = ts::run_in_window(*w.display, o, [&](ts::WindowProgram& driven) -> tessalune::Result<void, std::string> {
          auto e = export_rows(driven, target);
          if (!e) return tessalune::Unexpected(e.error());
          got[k] = *e;
          return {};
        });
        if (!run) {
          failure = run.error().substr(0, 4000);
          return -1;
        }
        return got[k].ms;
      });
    }
    const auto measures = tessalune::bench::one_round(round++, sides);
    if (measures.empty()) {
      state.SkipWithError(failure.empty() ? "the client failed" : failure.c_str());
      return;
    }
    // psql writes the same bytes as the export, and a line break after the last row.
    for (std::size_t k = 0; k < programs.size(); ++k) {
      if (engine == Engine::postgres && ts::read_file(targets[k]) + "\n" != ts::read_file(client_file)) {
        state.SkipWithError(("the exported file is not psql's" + programs[k].name).c_str());
        return;
      }
      fs::remove(targets[k]);
    }
    const double client_ms = measures[0];
    for (std::size_t k = 0; k < programs.size(); ++k) {
      auto& f = programs[k].figures;
      const Exported& e = got[k];
      f["export_ms"].push_back(e.ms);
      f["client_ms"].push_back(client_ms);
      f["ratio"].push_back(e.ms / client_ms);
      f["make_ms"].push_back(e.make_ms);
      f["send_ms"].push_back(e.send_ms);
      f["turns_ms"].push_back(e.turns_ms);
      f["web_grow_MB"].push_back(e.web_grow_mb);
      f["prog_grow_MB"].push_back(e.prog_grow_mb);
      if (k > 0) f["to_this_build"].push_back(got[0].ms / e.ms);
      programs[k].worst_web = std::max(programs[k].worst_web, e.web_grow_mb);
      programs[k].worst_prog = std::max(programs[k].worst_prog, e.prog_grow_mb);
      file_mb = e.file_mb;
    }
    state.SetIterationTime(got[0].ms / 1000);
  }
  for (auto& side : programs) {
    auto& figures = side.figures;
    const auto& ratios = figures["ratio"];
    if (ratios.empty()) return;
    std::map<std::string, double> c;
    for (auto& [name, values] : figures) c[name] = tessalune::bench::median(values);
    const double lo = *std::min_element(ratios.begin(), ratios.end());
    const double hi = *std::max_element(ratios.begin(), ratios.end());
    const std::string name = engine_name + " " + std::to_string(row_count) + " rows to CSV" + side.name;
    std::fprintf(stderr,
                 "%s: %.2fx the client (%.2f-%.2f over %zu rounds), %.0f ms vs %.0f ms (the page: making the pieces %.0f, "
                 "handing them over %.0f, its turns %.0f); web +%.0f MB, program +%.0f MB (worst +%.0f, +%.0f), file %.1f MB\n",
                 name.c_str(), c["ratio"], lo, hi, ratios.size(), c["export_ms"], c["client_ms"], c["make_ms"], c["send_ms"],
                 c["turns_ms"], c["web_grow_MB"], c["prog_grow_MB"], side.worst_web, side.worst_prog, file_mb);
    if (c.contains("to_this_build"))
      std::fprintf(stderr, "  this build took %.2fx its time (median of the rounds)\n", c["to_this_build"]);
    if (!side.name.empty()) continue;  // an older build's figures are for comparison, not bounds
    for (auto& [figure, value] : c) state.counters[figure] = value;
    state.counters["file_MB"] = file_mb;
    state.counters["ratio_lo"] = lo;
    state.counters["ratio_hi"] = hi;
    tessalune::bench::at_most(name + ": ratio to the client", c["ratio"], 1.5);
    tessalune::bench::at_most(name + ": web process growth over half the file, MB", side.worst_web - file_mb / 2, 0);
    tessalune::bench::at_most(name + ": program growth over half the file, MB", side.worst_prog - file_mb / 2, 0);
  }
}

void BM_ExportCsv_Sqlite(benchmark::State& s) { export_csv(s, Engine::sqlite); }
void BM_ExportCsv_Postgres(benchmark::State& s) { export_csv(s, Engine::postgres); }

BENCHMARK(BM_ExportCsv_Sqlite)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv_Postgres)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

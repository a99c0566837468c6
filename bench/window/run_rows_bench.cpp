// From Ctrl+Enter to rows on screen in the real window, on the user's own path: the release
// program under a private X server is started on a SQLite file (as from the command line), its
// database window opens an empty query tab, the statement `SELECT * FROM t` is typed into it
// and Ctrl+Enter pressed as key events through the X server (XTest), and the clock stops when
// the page marks the frame that draws the rows with the footer's row count. Every stage of the
// answer is timed from the marks the program, its web process and the page write
// (core/stage_log.hpp):
//
//   way_in     from the key press until the program has the statement: key_in until the page
//              has the key (X server, GTK, WebKit), then the page's statement split and the call
//   engine     the engine's statement, rows read into the program
//   encode     the rows into the binary answer (the rows' own blocks behind a header, not copied)
//   handover   the answer handed to WebKit (shared memory: written to a memory file and sent)
//   arrive     until the page holds the answer's bytes; with shared memory in two parts,
//              ipc (until the web process reads the memory file's first piece) and take
//              (until the extension has read the last piece into the page's buffer of the
//              answer and the page has read its rows: each piece is read as it comes).
//              take_busy_ms is the page's own thread reading the pieces
//   decode     the page's worker reads the answer into column blocks (with shared memory: what
//              is left of that once the answer is in)
//   draw       until the grid first draws the rows on its canvas (built and mounted, the footer
//              committed with it)
//   total_ms   key press to rows drawn, all of the above
//
// beside the engine's own shell on the same table (`sqlite3 -batch FILE 'SELECT * FROM t'`,
// `psql -At -c 'SELECT * FROM t'`, output to /dev/null), in rounds that alternate which of
// the two goes first (A B, B A, ...). ratio is the median of the rounds' total_ms / shell_ms,
// ratio_lo and ratio_hi the least and the most of them. frame_ms is the longest time between
// two frames of the page from the key press until the rows were drawn (frame_end_ms: when that
// frame came, from the key press); stop_ok is 1 when the run button said Run again in that
// frame. Once the rows are drawn (and the memory below read), the page moves the grid from its
// first row to its last in even steps over 120 frames, as a drag of its scrollbar does:
// scroll_frame_ms is the longest time between two of those frames, scroll_p95_ms the 95th
// percentile. Memory, of the program and of its web process: prog_MB and web_MB are the peak
// resident memory since they started, prog_over_MB and web_over_MB that peak above what they held
// when the tab was ready, and answer_MB the answer's size. web_typed_MB is what the web process
// grew by from the tab's being ready until the key press (the click, the statement typed, the
// grid's fonts made ready): part of web_over_MB that the answer has no part in. prog_run_MB and
// web_run_MB are the run's own peaks, from the key press (the tab idle again) until the rows are
// drawn, and prog_run_over_MB and web_run_over_MB those peaks above what each held at the key
// press. mem_bound_MB is twice the answer: the bound each run peak keeps above the size at the
// key press. Each lifetime peak keeps within twice the answer and an allowance of 32 MB above the
// size at the tab's being ready: the typing (the click, the statement typed, the grid's fonts
// made ready) grows the web process by 13-30 MB whatever the size of the answer, a cost of the
// tab in use that the answer has no part in, and web_typed_MB is bounded by that allowance
// itself, so that the allowance cannot hide the answer's own growth. Other figures are medians
// over the rounds; a fresh program serves each round, so that peaks are one answer's.
//
// The tables, as a user's: 5 columns, an integer, a 20-character text, a real, a date as text
// and a 40-character text, of 200,000 and 1,000,000 rows; and the wide one, those five columns
// four times over (20 columns), of 1,000,000 rows. The PostgreSQL case starts the window on the
// SQLite file and connects it to the server before the tab opens. With TESSALUNE_BENCH_10M set,
// SQLite's table of 10,000,000 rows too (its file takes a minute or two to make, and each of its
// rounds half a minute).
//
// Bounds, on the user's path (the cases that are not _scheme), each printed as met or missed and
// the run's exit status non-zero when one is missed: ratio (the median of the rounds' ratios) at
// most 1.0 for SQLite 1M, 1.2 for SQLite 200k, 0.8 for PostgreSQL 1M, 1.0 for PostgreSQL 200k and
// 1.0 for the wide 1M of either engine; frame_ms in the worst round at most 50 ms for every case,
// the 10M one's while its answer arrives, which is its only speed bound; and the memory bounds
// above. The _scheme cases carry the answer through the tessalune: scheme only
// (TESSALUNE_SCHEME_ONLY), as every answer went before the shared-memory hand-over: they are
// figures, and state no bounds. TESSALUNE_PROGRAM_BEFORE=/path/to/an/older/tessalune runs that
// program as a third side of every round and prints its figures beside this build's, with how
// long this build took against it (the median of the rounds' ratios); the bounds are this
// build's only. Needs Xvfb, dbus-daemon, sqlite3, and PostgreSQL 15's server and psql. Each case
// also prints its figures as one line of text; with TESSALUNE_BENCH_MARKS set, every round's
// marks too. With TESSALUNE_BENCH_WOKEN set, each round's window is the one a user opens on the
// file from a running program (started on its connection list) once its next database page waits
// in standby, a woken window, where otherwise the program is started on the file and its first
// window loads its own page: the two are built in different orders (platform/gtk_app.cpp), and a
// key's way in is each one's own.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "bench/window/rows_world.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace {

namespace ts = tessalune::testsupport;
namespace fs = std::filesystem;

const int rounds = tessalune::bench::rounds_setting(6);  // alternated: the program first, then the shell first, ...
const bool ten_million = std::getenv("TESSALUNE_BENCH_10M") != nullptr;
// Once the rows are drawn, the page moves the grid to its last row over this many frames.
constexpr int scroll_frames = 120;
// The longest frame from the key press until the rows are drawn, every case, every round.
constexpr double frame_bound_ms = 50;
// What the typing before the key press may grow the web process by, in MB (see the top).
constexpr double typing_allowance_mb = 32;

tessalune::bench::RowsWorld& world() {
  static tessalune::bench::RowsWorld w("run-rows-bench", [] {
    std::vector<tessalune::bench::RowsTable> tables{{200'000}, {1'000'000}, {1'000'000, 20}};
    if (ten_million) tables.push_back({10'000'000, 5, true});
    return tables;
  }());
  return w;
}

enum class Engine { sqlite, postgres };

// The ratio to the shell each case of the user's path is bounded by; none for the 10M case.
std::optional<double> ratio_target(Engine engine, int n, int columns) {
  if (columns != 5) return 1.0;
  if (n == 200'000) return engine == Engine::postgres ? 1.0 : 1.2;
  if (n == 1'000'000) return engine == Engine::postgres ? 0.8 : 1.0;
  return std::nullopt;
}

// One program of the rounds (this build, or the one TESSALUNE_PROGRAM_BEFORE names): its figures
// by round, and what its bounds check in the worst round.
struct Side {
  std::string name;  // empty for this build
  fs::path program;
  std::map<std::string, std::vector<double>> figures{};
  std::vector<double> run_excess{}, ready_excess{}, typed{}, frames{};
  std::optional<ts::WindowRun> run{};  // this round's
  std::string failure{};
};

// The figures of `side`'s run of this round, beside the shell's `shell_ms`.
void take_figures(Side& side, bool scheme_only, double shell_ms) {
  auto& run = *side.run;
  auto& figures = side.figures;
  if (std::getenv("TESSALUNE_BENCH_MARKS") != nullptr) {
    // Every mark of the round, from the key press, for finding where the time goes.
    std::fprintf(stderr, " a round of %s:\n", side.name.empty() ? "this build" : side.name.c_str());
    for (auto& [name, mark] : ts::stage_marks(run.output)) {
      if (mark.at_ms >= run.key_ms)
        std::fprintf(stderr, "  %8.1f %s %.80s\n", mark.at_ms - run.key_ms, name.c_str(), mark.detail.c_str());
    }
  }
  // The rows are on screen with the grid's first draw (the footer was committed with it); the
  // page's own drawn mark comes in a frame callback at the latest a frame after that.
  if (run.stages.count("grid"))
    run.stages["drawn_at"] = run.stages.at("grid");
  else
    run.stages["drawn_at"] = run.stages.at("drawn");
  auto span = [&](const char* a, const char* b) { return run.between(a, b).value_or(-1); };
  const double total = span("key", "drawn_at");
  figures["key_in_ms"].push_back(span("key", "pressed"));
  figures["way_in_ms"].push_back(span("key", "command"));
  figures["engine_ms"].push_back(span("command", "engine"));
  figures["encode_ms"].push_back(span("engine", "encoded"));
  figures["handover_ms"].push_back(span("encoded", "handed"));
  figures["arrive_ms"].push_back(span("handed", "arrived"));
  if (!scheme_only) {
    figures["ipc_ms"].push_back(span("handed", "mapped"));
    figures["take_ms"].push_back(span("mapped", "taken"));
    figures["response_ms"].push_back(span("handed", "response"));
    if (run.stages.count("taken") && !run.stages.at("taken").detail.empty())
      figures["take_busy_ms"].push_back(std::stod(run.stages.at("taken").detail));
  }
  figures["decode_ms"].push_back(span("arrived", "decoded"));
  figures["draw_ms"].push_back(span("decoded", "drawn_at"));
  figures["total_ms"].push_back(total);
  figures["shell_ms"].push_back(shell_ms);
  figures["ratio"].push_back(shell_ms > 0 ? total / shell_ms : 0);
  if (run.stages.count("frame")) {
    double longest = 0, ended = 0;
    std::sscanf(run.stages.at("frame").detail.c_str(), "%lf %lf", &longest, &ended);
    figures["frame_ms"].push_back(longest);
    figures["frame_end_ms"].push_back(ended);
    side.frames.push_back(longest);
  } else {
    // No frames were watched: the frame bound cannot read as met.
    side.frames.push_back(1e9);
  }
  if (run.stages.count("scrolled")) {
    double longest = 0, p95 = 0;
    std::sscanf(run.stages.at("scrolled").detail.c_str(), "%lf %lf", &longest, &p95);
    figures["scroll_frame_ms"].push_back(longest);
    figures["scroll_p95_ms"].push_back(p95);
  }
  const auto& drawn = run.stages.at("drawn").detail;
  figures["stop_ok"].push_back(drawn.find("\"run\":\"Stop") == std::string::npos ? 1 : 0);
  const double prog = run.program_peak_kb / 1024.0, web = run.web_peak_kb / 1024.0;
  const double prog_idle = run.program_idle_kb / 1024.0, web_idle = run.web_idle_kb / 1024.0;
  figures["prog_MB"].push_back(prog);
  figures["web_MB"].push_back(web);
  figures["prog_over_MB"].push_back(prog - prog_idle);
  figures["web_over_MB"].push_back(web - web_idle);
  figures["prog_idle_MB"].push_back(prog_idle);
  figures["web_idle_MB"].push_back(web_idle);
  const double typed = run.web_typed_kb / 1024.0 - web_idle;
  figures["web_typed_MB"].push_back(typed);
  side.typed.push_back(typed);
  const double prog_run = run.program_run_peak_kb / 1024.0, web_run = run.web_run_peak_kb / 1024.0;
  const double prog_run_over = prog_run - run.program_typed_kb / 1024.0, web_run_over = web_run - run.web_typed_kb / 1024.0;
  figures["prog_run_MB"].push_back(prog_run);
  figures["web_run_MB"].push_back(web_run);
  figures["prog_run_over_MB"].push_back(prog_run_over);
  figures["web_run_over_MB"].push_back(web_run_over);
  if (run.stages.count("arrived")) {
    const double answer = std::stod(run.stages.at("arrived").detail) / 1048576.0;
    figures["answer_MB"].push_back(answer);
    figures["mem_bound_MB"].push_back(2 * answer);
    // The most either process grew by over its bound, in MB: at most 0 where the bound holds.
    side.run_excess.push_back(std::max(prog_run_over, web_run_over) - 2 * answer);
    side.ready_excess.push_back(std::max(prog - prog_idle, web - web_idle) - 2 * answer - typing_allowance_mb);
  }
  side.run.reset();
}

double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void run_rows(benchmark::State& state, Engine engine, bool scheme_only) {
  auto& w = world();
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const int columns = static_cast<int>(state.range(1));
  const auto db = tessalune::bench::RowsWorld::database(n, columns);
  const std::string scroll = R"("scroll":)" + std::to_string(scroll_frames);
  std::string bench = "{" + scroll + "}";
  std::vector<std::string> shell;
  if (engine == Engine::postgres) {
    bench =
        "{" + scroll + R"(,"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" + std::to_string(w.pg->port()) +
        R"(,"user":"postgres","password":"","database":")" + db +
        R"(","readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}})";
    shell = {"psql", "-At",      "-h", "127.0.0.1", "-p", std::to_string(w.pg->port()),
             "-U",   "postgres", "-d", db,          "-c", "SELECT * FROM t"};
  } else {
    shell = {"sqlite3", "-batch", w.file(n, columns).string(), "SELECT * FROM t"};
  }
  std::vector<Side> sides{{"", ts::in_build_tree(TESSALUNE_PROGRAM)}};
  if (const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE")) sides.push_back({std::string("before: ") + before, before});
  int round = 0;
  for (auto _ : state) {
    // The shell and each program once, in turns that reverse from one round to the next
    // (A B, B A, ...): none always meets the caches another left.
    std::vector<std::function<double()>> turns{[&] { return tessalune::bench::timed(shell); }};
    for (auto& side : sides) {
      turns.push_back([&]() -> double {
        ts::WindowRunOptions o{side.program, w.file(n, columns), "SELECT * FROM t", bench};
        if (scheme_only) o.env.push_back({"TESSALUNE_SCHEME_ONLY", "1"});
        o.woken = std::getenv("TESSALUNE_BENCH_WOKEN") != nullptr;
        auto run = ts::run_in_window(*w.display, o, [](ts::WindowProgram& driven) -> tessalune::Result<void, std::string> {
          if (!ts::eventually([&] { return driven.output().find("tessalune-stage scrolled ") != std::string::npos; },
                              std::chrono::seconds(60))) {
            return tessalune::Unexpected<std::string>("the grid never reached its end");
          }
          return {};
        });
        if (!run) {
          side.failure = run.error().substr(0, 4000);
          return -1;
        }
        side.run = std::move(*run);
        return 1;
      });
    }
    const auto measures = tessalune::bench::one_round(round++, turns);
    if (measures.empty()) {
      std::string failure = "the shell failed";
      for (auto& side : sides)
        if (!side.failure.empty()) failure = side.name + (side.name.empty() ? "" : ": ") + side.failure;
      state.SkipWithError(failure.c_str());
      return;
    }
    for (auto& side : sides) take_figures(side, scheme_only, measures[0]);
    state.SetIterationTime(sides[0].figures["total_ms"].back() / 1000);
  }
  for (auto& [figure, values] : sides[0].figures) state.counters[figure] = tessalune::bench::median(values);
  const auto& ratios = sides[0].figures["ratio"];
  if (!ratios.empty()) {
    state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
  }
  const std::string name = std::string(engine == Engine::postgres ? "PostgreSQL" : "SQLite") + (scheme_only ? " (scheme)" : "") +
                           " " + std::to_string(n) + " rows" + (columns == 5 ? "" : " x " + std::to_string(columns));
  for (auto& side : sides) {
    auto& f = side.figures;
    const auto ratio = tessalune::bench::spread(f["ratio"]);
    auto c = [&](const char* figure) { return tessalune::bench::median(f[figure]); };
    std::fprintf(
        stderr,
        "%s%s%s: %.2fx the shell (%.2f-%.2f over %zu rounds), %.0f ms vs %.0f ms; way in %.0f (key %.0f), engine %.0f, "
        "encode %.0f, hand-over %.0f, arrival %.0f (ipc %.1f, take %.0f, take busy %.0f), decode %.0f, drawn %.0f ms; longest "
        "frame %.0f ms (worst round %.0f); to the last row in %d frames: longest %.0f ms (95%% within %.0f); "
        "program %.0f MB (+%.0f; the run +%.1f), web %.0f MB (+%.1f; typed +%.1f; the run +%.1f), answer %.1f MB\n",
        name.c_str(), side.name.empty() ? "" : ", ", side.name.c_str(), ratio.median, ratio.least, ratio.most, f["ratio"].size(),
        c("total_ms"), c("shell_ms"), c("way_in_ms"), c("key_in_ms"), c("engine_ms"), c("encode_ms"), c("handover_ms"),
        c("arrive_ms"), c("ipc_ms"), c("take_ms"), c("take_busy_ms"), c("decode_ms"), c("draw_ms"), c("frame_ms"),
        worst(side.frames), scroll_frames, c("scroll_frame_ms"), c("scroll_p95_ms"), c("prog_MB"), c("prog_over_MB"),
        c("prog_run_over_MB"), c("web_MB"), c("web_over_MB"), c("web_typed_MB"), c("web_run_over_MB"), c("answer_MB"));
  }
  if (sides.size() > 1) {
    const auto against =
        tessalune::bench::spread(tessalune::bench::ratios(sides[0].figures["total_ms"], sides[1].figures["total_ms"]));
    std::fprintf(stderr, "%s: this build takes %.2fx the time of %s (%.2f-%.2f)\n", name.c_str(), against.median,
                 sides[1].name.c_str(), against.least, against.most);
  }
  // The old path is a figure beside the user's: it states no bounds.
  if (scheme_only) return;
  const auto& mine = sides[0];
  if (auto target = ratio_target(engine, n, columns))
    tessalune::bench::at_most(name + ": ratio to the shell (median of the rounds)", tessalune::bench::median(ratios), *target);
  tessalune::bench::at_most(name + ": longest frame from the key press to the rows drawn, ms (worst round)", worst(mine.frames),
                            frame_bound_ms);
  // Memory: each process's peak during the run within what it held at the key press plus twice
  // the answer, and its lifetime peak within what it held when the tab was ready plus twice the
  // answer and the typing's allowance; the typing itself within that allowance.
  if (!mine.run_excess.empty()) {
    tessalune::bench::at_most(name + ": run peak over twice the answer, MB", worst(mine.run_excess), 0);
    tessalune::bench::at_most(name + ": peak since ready over twice the answer and the typing's allowance, MB",
                              worst(mine.ready_excess), 0);
  }
  tessalune::bench::at_most(name + ": web process grown by the typing before the key press, MB", worst(mine.typed),
                            typing_allowance_mb);
}

void BM_Sqlite(benchmark::State& s) { run_rows(s, Engine::sqlite, false); }
void BM_Sqlite_scheme(benchmark::State& s) { run_rows(s, Engine::sqlite, true); }
void BM_Postgres(benchmark::State& s) { run_rows(s, Engine::postgres, false); }
void BM_Postgres_scheme(benchmark::State& s) { run_rows(s, Engine::postgres, true); }

// Each case's {rows, columns}.
BENCHMARK(BM_Sqlite)
    ->Args({200'000, 5})
    ->Args({1'000'000, 5})
    ->Args({1'000'000, 20})
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Postgres)
    ->Args({200'000, 5})
    ->Args({1'000'000, 5})
    ->Args({1'000'000, 20})
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_scheme)
    ->Args({200'000, 5})
    ->Args({1'000'000, 5})
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Postgres_scheme)
    ->Args({200'000, 5})
    ->Args({1'000'000, 5})
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The 10M-row answer only where asked for (a case registered and then skipped would count as a
// bound missed), in two rounds: one with the program first, one with the shell first.
const bool ten_million_registered = [] {
  if (ten_million)
    benchmark::RegisterBenchmark("BM_Sqlite_10M", BM_Sqlite)
        ->Args({10'000'000, 5})
        ->Iterations(std::min(rounds, 2))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

TS_BENCH_MAIN()

// One call from the page to a native command and back, in the real window, as the pages make
// their calls: the release program under a private X server is started on a SQLite file, its
// database window connects, and its page calls a command that does next to nothing CALLS times in a row with the runtime's own invoke,
// each call awaited before the next, as the key list's pages are read. Beside it in the same
// window and the same rounds, the same calls posted as script messages to a bare native handler
// that answers each at once with the message WebKit handed it (a program started for a
// benchmark has one), the answer read as the runtime reads one: what WebKit's own channel costs,
// so that ours less it is what our layer adds. The two sides alternate which goes first, round
// by round.
//
// The rounds are timed on a settled page. The window's start goes on after its connect (its tree
// is read and drawn, its page makes calls of its own), and a first round timed meanwhile shared
// the page and the program with it: it ran up to twice as long as the rounds after it and its
// side of ours timed a call that was not the benchmark's. So the page first waits for its tree
// drawn and then for ten frames in a row in which the program saw no call (at most 600 frames;
// settle_frames says how many it took, unsettled in how many sessions the wait gave up), and then
// each side makes one round of calls untimed, in the first round's order, so that every side
// meets its first timed round with the page's code warm. What a round times is unchanged.
//
//   call_ms      a call with the runtime, the median over the rounds of each round's mean
//   bare_ms      the same for the bare handler
//   ratio        the median of the rounds' call_ms / bare_ms (ratio_lo, ratio_hi: the least
//                and the most)
//   added_ms     call_ms less bare_ms: what the program's own layer adds to a call
//   direct_ms    the same frame posted to the program's handler without the runtime around it;
//   runtime_ms   call_ms less direct_ms: the page runtime's own part
//   to_command   in the program, from the message's arrival to its command's start (the hand-over
//                to a delivery thread)
//   in_command   the command itself, until it answered
//   to_reply     from its answer until the reply is handed back to WebKit (the hand-back to the
//                UI thread, the reply made)
//   webkit_ms    the rest of call_ms: the page's send and WebKit's carriage both ways, the answer
//                read and the call's promise resolved
//
// Bound: call_ms at most 0.5. Prints the load at its start and end, and at each case's. Needs Xvfb, dbus-daemon and
// sqlite3. TESSALUNE_BENCH_ROUNDS sets the rounds (default 8), TESSALUNE_BENCH_CALLS the calls a
// round and side (default 2000); with TESSALUNE_BENCH_MARKS set, every round's mark is printed.
// TESSALUNE_PROGRAM_BEFORE=/path/to/an/older/tessalune (one with the bare handler) runs that
// program's sessions in turn with this build's, four each, and prints how long this build's call
// took against it; the bound is this build's only.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "bench/window/rows_world.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace {

namespace ts = tessalune::testsupport;
using namespace std::chrono_literals;

const int rounds = tessalune::bench::rounds_setting(8);
const int key_rounds = tessalune::bench::rounds_setting(4);  // even: each side goes first as often

int calls_setting() {
  const char* set = std::getenv("TESSALUNE_BENCH_CALLS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : 2000;
}

using Figures = std::map<std::string, std::vector<double>>;

// One program's session: its page's rounds, each round's figures added to `figures`.
tessalune::Result<void, std::string> session(const ts::PrivateDisplay& display, const std::filesystem::path& program,
                                             const std::filesystem::path& file, const std::string& bench, int calls,
                                             Figures& figures) {
  ts::WindowRunOptions o{program, file, "", bench};
  o.limit = std::chrono::seconds(60) + std::chrono::milliseconds(calls * rounds * 20);
  return ts::run_window_session(display, o, "calls", [&](ts::WindowProgram& w) -> tessalune::Result<void, std::string> {
    for (const auto& [stage, mark] : ts::stage_marks(w.output())) {
      if (stage == "callsettled") {
        // "{frames waited} {1: settled, 0: the wait gave up}"
        int frames = 0, settled = 0;
        std::sscanf(mark.detail.c_str(), "%d %d", &frames, &settled);
        figures["settle_frames"].push_back(frames);
        figures["unsettled"].push_back(settled == 1 ? 0 : 1);
        continue;
      }
      if (stage != "callround") continue;
      if (std::getenv("TESSALUNE_BENCH_MARKS") != nullptr) std::fprintf(stderr, "callround %s\n", mark.detail.c_str());
      // The mark is a flat object of numbers.
      auto num = [&](const std::string& k) {
        const auto at = mark.detail.find("\"" + k + "\":");
        return at == std::string::npos ? 0.0 : std::strtod(mark.detail.c_str() + at + k.size() + 3, nullptr);
      };
      if (mark.detail.find("\"ours\":") == std::string::npos)
        return tessalune::Unexpected("a round's mark has no figure: " + mark.detail);
      const double ours = num("ours"), bare = num("bare");
      figures["call_ms"].push_back(ours);
      figures["bare_ms"].push_back(bare);
      figures["ratio"].push_back(ours / bare);
      figures["added_ms"].push_back(ours - bare);
      figures["direct_ms"].push_back(num("direct"));
      figures["runtime_ms"].push_back(ours - num("direct"));
      figures["to_command"].push_back(num("toCommand"));
      figures["in_command"].push_back(num("inCommand"));
      figures["to_reply"].push_back(num("toReply"));
      figures["webkit_ms"].push_back(ours - num("toCommand") - num("inCommand") - num("toReply"));
    }
    return {};
  });
}

void page_call(benchmark::State& state, const char* command) {
  auto display = ts::PrivateDisplay::start();
  if (!display) {
    state.SkipWithError(("no display: " + display.error()).c_str());
    return;
  }
  ts::TempDir dir("call-bench");
  const auto file = dir / "calls.db";
  if (auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(a INTEGER)"}}); made.exit_code != 0) {
    state.SkipWithError(("sqlite3: " + made.output).c_str());
    return;
  }
  const int calls = calls_setting();
  const std::string bench = R"({"calls":{"command":")" + std::string(command) + R"(","calls":)" + std::to_string(calls) +
                            R"(,"rounds":)" + std::to_string(rounds) + "}}";
  const std::filesystem::path program = ts::in_build_tree(TESSALUNE_PROGRAM);
  const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE");
  const std::string load_at_start = tessalune::bench::load_average();
  Figures figures, before_figures;
  std::vector<double> to_before;
  for (auto _ : state) {
    // With an older build named, sessions of the two take turns, each going first as often.
    const int pairs = before != nullptr ? 4 : 1;
    for (int k = 0; k < pairs; ++k) {
      Figures ours, theirs;
      const bool ours_first = k % 2 == 0;
      for (int side = 0; side < (before != nullptr ? 2 : 1); ++side) {
        const bool this_build = (side == 0) == ours_first;
        auto done = session(*display, this_build ? program : std::filesystem::path(before), file, bench, calls,
                            this_build ? ours : theirs);
        if (!done) {
          state.SkipWithError(done.error().substr(0, 4000).c_str());
          return;
        }
      }
      for (auto& [name, values] : ours) figures[name].insert(figures[name].end(), values.begin(), values.end());
      for (auto& [name, values] : theirs) before_figures[name].insert(before_figures[name].end(), values.begin(), values.end());
      if (before != nullptr && !ours["call_ms"].empty() && !theirs["call_ms"].empty())
        to_before.push_back(tessalune::bench::median(ours["call_ms"]) / tessalune::bench::median(theirs["call_ms"]));
    }
  }
  const auto& ratios = figures["ratio"];
  if (ratios.empty()) {
    state.SkipWithError("no round was marked");
    return;
  }
  auto print = [&](Figures& f, const std::string& which) {
    std::map<std::string, double> c;
    for (auto& [name, values] : f) c[name] = tessalune::bench::median(values);
    const auto& r = f["ratio"];
    const double lo = *std::min_element(r.begin(), r.end());
    const double hi = *std::max_element(r.begin(), r.end());
    std::fprintf(stderr,
                 "%s from the page%s: %.3f ms a call (the bare handler %.3f ms; %.2fx, %.2f-%.2f over %zu rounds of %d calls; "
                 "our layer adds %.3f ms)\n  posted to the program's handler without the runtime %.3f ms (the runtime's part "
                 "%.3f)\n  in the program: to the command %.3f, the command %.3f, back to WebKit %.3f; the rest (the page and "
                 "WebKit both ways) %.3f\n",
                 command, which.c_str(), c["call_ms"], c["bare_ms"], c["ratio"], lo, hi, r.size(), calls, c["added_ms"],
                 c["direct_ms"], c["runtime_ms"], c["to_command"], c["in_command"], c["to_reply"], c["webkit_ms"]);
    // An older build's page may not wait for its page to settle, and says nothing of it.
    if (!f["settle_frames"].empty())
      std::fprintf(stderr, "  the page settled in %.0f frames (the median); the wait gave up in %.0f of %zu sessions\n",
                   c["settle_frames"], std::accumulate(f["unsettled"].begin(), f["unsettled"].end(), 0.0), f["unsettled"].size());
    return c;
  };
  std::fprintf(stderr, "%s: load average at the case's start %s, at its end %s\n", command, load_at_start.c_str(),
               tessalune::bench::load_average().c_str());
  auto c = print(figures, "");
  for (auto& [name, value] : c) state.counters[name] = value;
  if (!before_figures["ratio"].empty()) {
    print(before_figures, std::string(" (") + before + ")");
    std::fprintf(stderr, "  this build took %.2fx the older build's time a call (the median of %zu sessions' pairs)\n",
                 tessalune::bench::median(to_before), to_before.size());
  }
  tessalune::bench::at_most(std::string("a call from the page in the window (") + command + "), ms", c["call_ms"], 0.5);
}

// A command that runs where it is handed over (a delivery thread), and one that runs on the
// program's run time (every command that waits for a server, the key list's kv_keys among them):
// whether the window's database session is in a transaction, on the SQLite file.
BENCHMARK_CAPTURE(page_call, sync, "get_connections_search")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(page_call, async, "sql_in_transaction")->Iterations(1)->Unit(benchmark::kMillisecond);

// The key browser of a Redis window listing `n` keys to its end as the user sees it (the page's
// "keys" mark: from Refresh until the count shows every key, each page of 100 read by the list's
// own handler as soon as the page before is listed; a call's answer brings the pages the program
// had read ahead after it, so the calls are fewer than the pages), against `redis-cli --scan` over the same
// keys (its output thrown away), in alternated rounds; a fresh program serves each round. The
// server is Debian's redis-server on loopback in a folder of the run, its keys made with
// DEBUG POPULATE. Bound: the median of the rounds' ratios at most 0.8. TESSALUNE_PROGRAM_BEFORE
// adds an older build's window (one with the benchmark's "keys" setup) as a third side.
void key_list(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto display = ts::PrivateDisplay::start();
  if (!display) {
    state.SkipWithError(("no display: " + display.error()).c_str());
    return;
  }
  auto redis = ts::RedisServer::start({.prefix = "call-bench-redis", .config_lines = {"enable-debug-command yes"}});
  if (!redis) {
    state.SkipWithError(("redis-server: " + redis.error()).c_str());
    return;
  }
  if (auto made = redis->cli({"DEBUG", "POPULATE", std::to_string(n), "key"}); made.exit_code != 0) {
    state.SkipWithError(("DEBUG POPULATE: " + made.output).c_str());
    return;
  }
  ts::TempDir dir("call-bench");
  const auto file = dir / "keys.db";
  if (auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(a INTEGER)"}}); made.exit_code != 0) {
    state.SkipWithError(("sqlite3: " + made.output).c_str());
    return;
  }
  const std::string bench =
      R"({"keys":)" + std::to_string(n) + R"(,"config":{"type":"Redis","options":{"host":"127.0.0.1","port":)" +
      std::to_string(redis->port()) +
      R"(,"username":null,"password":null,"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{"cert":null,"key":null,"ca":null}},"proxy":null}}})";
  const std::vector<std::string> cli{"redis-cli", "-h", "127.0.0.1", "-p", std::to_string(redis->port()), "--scan"};
  std::vector<double> page_ms, cli_ms, ratios, to_command, in_command, to_reply, timed_calls, before_ms, to_before;
  const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE");
  std::string failure;
  int round = 0;
  for (auto _ : state) {
    // This build's window, redis-cli, and an older build's window where one is named.
    auto window = [&](const std::filesystem::path& program, bool this_build) -> double {
      ts::WindowRunOptions o{program, file, "", bench};
      o.limit = std::chrono::seconds(60) + std::chrono::milliseconds(n / 4);
      double ms = -1;
      auto done = ts::run_window_session(*display, o, "keys", [&](ts::WindowProgram& w) -> tessalune::Result<void, std::string> {
        for (const auto& [stage, mark] : ts::stage_marks(w.output())) {
          if (stage != "keys") continue;
          double to = 0, in = 0, back = 0, calls = 0;
          std::sscanf(mark.detail.c_str(), "%lf %lf %lf %lf %lf", &ms, &to, &in, &back, &calls);
          if (!this_build) continue;
          to_command.push_back(to);
          in_command.push_back(in);
          to_reply.push_back(back);
          timed_calls.push_back(calls);
        }
        return {};
      });
      if (!done) failure = done.error().substr(0, 4000);
      return done ? ms : -1;
    };
    std::vector<std::function<double()>> sides{[&] { return window(ts::in_build_tree(TESSALUNE_PROGRAM), true); },
                                               [&] { return tessalune::bench::timed(cli); }};
    if (before != nullptr) sides.push_back([&] { return window(before, false); });
    const auto measures = tessalune::bench::one_round(round++, sides);
    if (measures.empty()) {
      state.SkipWithError(failure.empty() ? "redis-cli failed" : failure.c_str());
      return;
    }
    page_ms.push_back(measures[0]);
    cli_ms.push_back(measures[1]);
    ratios.push_back(measures[0] / measures[1]);
    if (measures.size() > 2) {
      before_ms.push_back(measures[2]);
      to_before.push_back(measures[0] / measures[2]);
    }
    state.SetIterationTime(measures[0] / 1000);
  }
  const double ratio = tessalune::bench::median(ratios);
  const double lo = *std::min_element(ratios.begin(), ratios.end());
  const double hi = *std::max_element(ratios.begin(), ratios.end());
  state.counters["page_ms"] = tessalune::bench::median(page_ms);
  state.counters["cli_ms"] = tessalune::bench::median(cli_ms);
  state.counters["ratio"] = ratio;
  state.counters["ratio_lo"] = lo;
  state.counters["ratio_hi"] = hi;
  std::fprintf(stderr,
               "the key list of %d keys as the user sees it: %.0f ms against redis-cli --scan's %.0f ms, %.2fx (%.2f-%.2f over "
               "%zu rounds; %d pages of 100 keys, %.3f ms a page)\n",
               n, tessalune::bench::median(page_ms), tessalune::bench::median(cli_ms), ratio, lo, hi, ratios.size(), n / 100,
               tessalune::bench::median(page_ms) / (n / 100.0));
  std::fprintf(
      stderr, "  the calls in the program (%.0f of them): to the command %.3f ms, the command %.3f, back to WebKit %.3f a call\n",
      tessalune::bench::median(timed_calls), tessalune::bench::median(to_command), tessalune::bench::median(in_command),
      tessalune::bench::median(to_reply));
  if (!before_ms.empty())
    std::fprintf(stderr, "  the older build (%s): %.0f ms; this build took %.2fx its time (the median of the rounds)\n", before,
                 tessalune::bench::median(before_ms), tessalune::bench::median(to_before));
  tessalune::bench::at_most("the key list of " + std::to_string(n) + " keys in the window, ratio to redis-cli --scan", ratio,
                            0.8);
}

BENCHMARK(key_list)
    ->Name("BM_KeyListInWindow")
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(key_rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

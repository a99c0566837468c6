#pragma once
// What every benchmark reports beside its figures: the machine's load average at its start and
// at its end (this machine is shared, and a figure taken under load says so), and the bounds it
// states, each checked against the figure it bounds. A benchmark that misses one of its bounds
// ends with a non-zero exit status, so that a run from a script or by hand cannot read as met.
//
// A bound is kept by name, and the last check of a name holds: Google Benchmark runs a function
// first with few iterations to choose their number, and the run it reports is the last one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tessalune::bench {

// The first three fields of /proc/loadavg: the load over 1, 5 and 15 minutes.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

inline void print_load(const char* when) {
  std::fprintf(stderr, "load average at the %s: %s\n", when, load_average().c_str());
  std::fflush(stderr);
}

// The number of rounds a benchmark runs: TESSALUNE_BENCH_ROUNDS when set (a short run by hand),
// else its own `fallback`.
inline int rounds_setting(int fallback) {
  const char* set = std::getenv("TESSALUNE_BENCH_ROUNDS");
  const int n = set != nullptr ? std::atoi(set) : 0;
  return n > 0 ? n : fallback;
}

// The program syncs every file it writes before it names it done; a baseline tool does not. This
// gives the baseline the same work: the seconds an fsync of its finished file takes (negative
// when the file cannot be opened or synced).
inline double fsync_seconds(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Bound {
  double value = 0, limit = 0;
  bool at_most = true, met = true;
};

inline std::map<std::string, Bound>& bounds() {
  static std::map<std::string, Bound> all;
  return all;
}

inline bool check(const std::string& what, double value, bool at_most, double limit) {
  const bool met = at_most ? value <= limit : value >= limit;
  bounds()[what] = Bound{value, limit, at_most, met};
  return met;
}

// `what` is at most `limit` / at least `limit`; answers whether it is.
inline bool at_most(const std::string& what, double value, double limit) { return check(what, value, true, limit); }
inline bool at_least(const std::string& what, double value, double limit) { return check(what, value, false, limit); }

// Prints every bound checked (its last check) and answers the exit status: 1 when one was missed.
inline int finish() {
  int missed = 0;
  if (!bounds().empty()) std::fprintf(stderr, "bounds:\n");
  for (const auto& [what, b] : bounds()) {
    std::fprintf(stderr, "  %-60s %.3f (%s %.3f) %s\n", what.c_str(), b.value, b.at_most ? "at most" : "at least", b.limit,
                 b.met ? "met" : "MISSED");
    if (!b.met) ++missed;
  }
  if (missed > 0) std::fprintf(stderr, "%d bound(s) missed\n", missed);
  return missed > 0 ? 1 : 0;
}

// The console's report, which also counts a benchmark that stopped on an error as a missed
// bound: a run that never got to its figures cannot have met them.
class ErrorsAsMissed : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    for (const auto& run : reports)
      if (run.error_occurred) at_least(run.benchmark_name() + " ran to its end (1: yes)", 0, 1);
    ConsoleReporter::ReportRuns(reports);
  }
};

// main() of a Google Benchmark binary: the load before and after, and the bounds' exit status.
inline int run_benchmarks(int argc, char** argv) {
  print_load("start");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The "_Before" cases time an older build named by TESSALUNE_PROGRAM_BEFORE; without one they
  // could only stop with an error, which counts as a missed bound. A plain run leaves them out,
  // so its exit status says only whether this build met its bounds; a filter given by hand holds.
  if (std::getenv("TESSALUNE_PROGRAM_BEFORE") == nullptr && benchmark::GetBenchmarkFilter().empty())
    benchmark::SetBenchmarkFilter("-_Before");
  ErrorsAsMissed reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_load("end");
  return finish();
}

}  // namespace tessalune::bench

#define TS_BENCH_MAIN() \
  int main(int argc, char** argv) { return tessalune::bench::run_benchmarks(argc, argv); }

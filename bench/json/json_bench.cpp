// Reads one generated 50 MB array-of-rows document (numbers, strings with escapes, nested
// objects, lists) four ways in the same run: RapidJSON's DOM parse (the baseline), our value
// tree, our content tree, and our record reader from text and from a value tree. At the end
// the run prints the ratios, each measured back to back against its baseline.
//
// Targets: value tree at most 2x the baseline; record reading at most 1.5x the value tree.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "json/declare.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace {

struct Meta {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::string label;
  std::optional<std::string> note;
};
struct Row {
  std::uint64_t id = 0;
  std::string name;
  double score = 0;
  bool active = false;
  std::vector<std::string> tags;
  Meta meta;
};

const tessalune::json::Kind& json_kind(const Meta*) {
  using namespace tessalune::json;
  static const RecordKind k("Meta", {field<&Meta::x>("x", Presence::required, "x"), field<&Meta::y>("y", Presence::required, "y"),
                                     field<&Meta::label>("label", Presence::required, "label"),
                                     field<&Meta::note>("note", Presence::optional, "note")});
  return k.kind();
}
const tessalune::json::Kind& json_kind(const Row*) {
  using namespace tessalune::json;
  static const RecordKind k(
      "Row",
      {field<&Row::id>("id", Presence::required, "row id"), field<&Row::name>("name", Presence::required, "name"),
       field<&Row::score>("score", Presence::required, "score"), field<&Row::active>("active", Presence::defaulted, "flag"),
       field<&Row::tags>("tags", Presence::defaulted, "tags"), field<&Row::meta>("meta", Presence::required, "nested record")});
  return k.kind();
}

// About 50 MB of rows; members not in sorted order, so the value tree has sorting to do.
const std::string& document() {
  static const std::string doc = [] {
    std::string out = "[";
    out.reserve(52u << 20);
    char buf[512];
    for (std::uint64_t i = 0; out.size() < (50u << 20); ++i) {
      const int n = std::snprintf(
          buf, sizeof buf,
          R"(%s{"name":"row \"%llu\"\tname","id":%llu,"score":%.17g,"active":%s,)"
          R"("tags":["alpha","b\\eta","caf\u00e9"],"meta":{"y":-%llu,"x":%llu,"label":"label %llu \u2713","note":null},)"
          R"("unused":[1,2,{"k":"v"}]})",
          i == 0 ? "" : ",", static_cast<unsigned long long>(i), static_cast<unsigned long long>(i),
          static_cast<double>(i) * 0.25 + 0.1, (i % 2) != 0 ? "true" : "false", static_cast<unsigned long long>(i),
          static_cast<unsigned long long>(i * 7), static_cast<unsigned long long>(i));
      out.append(buf, static_cast<std::size_t>(n));
    }
    out += "]";
    return out;
  }();
  return doc;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document().size()));
}

void BM_RapidJsonDom(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    if (d.HasParseError()) state.SkipWithError("baseline parse failed");
    benchmark::DoNotOptimize(d);
  }
  set_bytes(state);
}

void BM_ValueTree(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = tessalune::json::parse_value(doc);
    if (!v) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void BM_ContentTree(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = tessalune::json::parse_content(doc);
    if (!v) state.SkipWithError(v.error().display().c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

void BM_RecordsFromText(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto rows = tessalune::json::from_text<std::vector<Row>>(doc);
    if (!rows) state.SkipWithError(rows.error().display().c_str());
    benchmark::DoNotOptimize(rows);
  }
  set_bytes(state);
}

// Command arguments: the tree is parsed first (part of the timing), then read into records.
void BM_RecordsFromValueTree(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = tessalune::json::parse_value(doc);
    auto rows = tessalune::json::from_value<std::vector<Row>>(*v);
    if (!rows) state.SkipWithError(rows.error().display().c_str());
    benchmark::DoNotOptimize(rows);
  }
  set_bytes(state);
}

BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ValueTree)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ContentTree)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RecordsFromText)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RecordsFromValueTree)->Unit(benchmark::kMillisecond)->MinTime(2);

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double time_once(F&& f) {
  const double start = thread_seconds();
  f();
  return thread_seconds() - start;
}

// The machine is shared, so throughput alone swings with the load: each ratio is the median of
// rounds in which the reader and its baseline run back to back, in this thread's CPU time.
template <class A, class B>
double paired_ratio(A&& ours, B&& baseline, int rounds = 15) {
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    // Alternate which one goes first, so neither always inherits the other's heap.
    double a = 0, b = 0;
    if (i % 2 == 0) {
      b = time_once(baseline);
      a = time_once(ours);
    } else {
      a = time_once(ours);
      b = time_once(baseline);
    }
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

void print_ratios() {
  const std::string& doc = document();
  auto rapid = [&] {
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    benchmark::DoNotOptimize(d);
  };
  auto tree = [&] { benchmark::DoNotOptimize(tessalune::json::parse_value(doc)); };
  auto content = [&] { benchmark::DoNotOptimize(tessalune::json::parse_content(doc)); };
  auto rows_text = [&] { benchmark::DoNotOptimize(tessalune::json::from_text<std::vector<Row>>(doc)); };
  const auto parsed = tessalune::json::parse_value(doc);
  auto rows_tree = [&] { benchmark::DoNotOptimize(tessalune::json::from_value<std::vector<Row>>(*parsed)); };
  std::printf("\npaired ratios (median of rounds, thread CPU time):\n");
  const double tree_ratio = paired_ratio(tree, rapid);
  std::printf("  value tree / RapidJSON DOM            %.2f  (target <= 2.0)\n", tree_ratio);
  std::printf("  content tree / RapidJSON DOM          %.2f\n", paired_ratio(content, rapid));
  const double records_ratio = paired_ratio(rows_text, tree);
  std::printf("  records from text / value tree        %.2f  (target <= 1.5)\n", records_ratio);
  std::printf("  records from text / RapidJSON DOM     %.2f\n", paired_ratio(rows_text, rapid));
  const double added_ratio = paired_ratio(rows_tree, tree);
  std::printf("  records read off a parsed value tree / value tree parse  %.2f  (added cost, target <= 0.5)\n", added_ratio);
  std::fflush(stdout);
  tessalune::bench::at_most("value tree / RapidJSON DOM", tree_ratio, 2.0);
  tessalune::bench::at_most("records from text / value tree", records_ratio, 1.5);
  tessalune::bench::at_most("records off a value tree / value tree parse", added_ratio, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  tessalune::bench::print_load("start");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Freed memory stays in the process, and one untimed pass of each reader grows the heap
  // first: otherwise whichever benchmark runs first pays for faulting fresh pages in, which
  // on a sandboxed machine costs more than the parse itself.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  std::printf("document: %zu bytes\n", document().size());
  {
    rapidjson::Document d;
    d.Parse(document().data(), document().size());
    auto v = tessalune::json::parse_value(document());
    auto rows = tessalune::json::from_value<std::vector<Row>>(*v);
  }
  tessalune::bench::ErrorsAsMissed reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios();
  tessalune::bench::print_load("end");
  return tessalune::bench::finish();
}

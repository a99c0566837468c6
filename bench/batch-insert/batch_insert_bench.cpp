// Generated test rows, each measured beside a baseline in the same run: compare the pairs as
// ratios, not the absolute times.
//
//   Render/<kind>        vs DrawAndFormat     one cell of each kind against drawing one random
//                                             word and writing it in decimal (the least a cell costs)
//   Export/10000000      vs WriteFixedRows    the whole streamed export of 10,000,000 rows against
//                                             writing a fixed row of the same shape as often through
//                                             the same 32 KiB blocks; peak memory is reported
//                                             before and after, and must not grow with the count
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"

namespace tessalune::batch_insert {
namespace {

const std::vector<std::pair<const char*, InsertValue>>& kinds() {
  static const std::vector<std::pair<const char*, InsertValue>> k = {
      {"Custom", Custom{"O'Brien", false}},
      {"RandomInteger", RandomInteger{INT64_MIN, INT64_MAX}},
      {"RandomFloat", RandomFloat{-1000.0f, 1000.0f, std::nullopt}},
      {"RandomText_0_32", RandomText{0, 32}},
      {"RandomBoolean", RandomBoolean{}},
      {"RandomUuid", RandomUuid{}},
      {"RandomEmail", RandomEmail{}},
      {"RandomIpAddress", RandomIpAddress{IpVersion::Any}},
      {"RandomDate", RandomDate{}},
      {"RandomTime", RandomTime{}},
      {"RandomDatetime", RandomDatetime{}},
      {"RandomUnixTimestamp", RandomUnixTimestamp{true}},
  };
  return k;
}

void DrawAndFormat(benchmark::State& state) {
  RandomSource& random = thread_random();
  std::string out;
  for (auto _ : state) {
    out.clear();
    fmt::format_to(std::back_inserter(out), "{}", random.next_u64());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(DrawAndFormat);

void Render(benchmark::State& state, InsertValue value) {
  RandomSource& random = thread_random();  // the product's own source
  std::string out;
  for (auto _ : state) {
    out.clear();
    render_insert_value(value, random, LiteralStyle::standard, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

const bool registered = [] {
  for (const auto& [name, value] : kinds()) benchmark::RegisterBenchmark((std::string("Render/") + name).c_str(), Render, value);
  return true;
}();

BatchInsertGenerator row_generator() {
  BatchInsertOptions o;
  o.entry = "t";
  o.columns = {{"id", {RandomInteger{1, 1000000000}}},
               {"u", {RandomUuid{}}},
               {"e", {RandomEmail{}}},
               {"d", {RandomDatetime{}}},
               {"n", {Null{}, Custom{"x", false}}}};
  return *batch_insert_generator_new(std::move(o), LiteralStyle::standard);
}

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Export(benchmark::State& state) {
  const auto g = row_generator();
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const long before = peak_kib();
  for (auto _ : state) {
    auto done = export_batch_insert_file("/dev/null", g, count, thread_random());
    if (!done) state.SkipWithError(done.error().c_str());
  }
  state.counters["peak_kib_before"] = static_cast<double>(before);
  state.counters["peak_kib_after"] = static_cast<double>(peak_kib());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(Export)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

void WriteFixedRows(benchmark::State& state) {
  const auto g = row_generator();
  auto seeded = RandomSource::seeded(1);
  std::string row = "(";
  generate_insert_row(g, seeded, row);
  row += "),\n";
  const auto count = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    const int fd = ::open("/dev/null", O_WRONLY);
    std::string buffer;
    for (std::uint64_t i = 0; i < count; ++i) {
      buffer += row;
      if (buffer.size() >= 32 * 1024) {
        benchmark::DoNotOptimize(::write(fd, buffer.data(), buffer.size()));
        buffer.clear();
      }
    }
    benchmark::DoNotOptimize(::write(fd, buffer.data(), buffer.size()));
    ::close(fd);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(WriteFixedRows)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessalune::batch_insert

TS_BENCH_MAIN()

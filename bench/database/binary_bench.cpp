// Encoding a result of 100,000 rows x 20 mixed cells into the sql_select answer, beside the
// baseline of allocating a buffer of the same size and memcpy-ing that many bytes into it. Both
// report bytes_per_second of output. The encoder's line also carries "memcpy_ratio": its time
// over the baseline's, both timed in each iteration of the same loop, and "allocations": operator
// new calls per answer (the exact-size pre-pass allows one).
//
// The in-loop copy goes into a fresh buffer while the answer is still alive, so both sides pay
// for first touches of new memory; the stand-alone baseline gets its freed buffer back from the
// allocator each iteration and shows the warm-memory copy speed only.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "results/binary.hpp"
#include "results/records.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tessalune::results;

constexpr std::size_t row_count = 100'000;
constexpr std::size_t column_count = 20;

// A result shaped like a wide table: ids, counters, flags, prices, names, codes and nulls.
const Rows& sample_rows() {
  static const Rows rows = [] {
    Rows out;
    for (std::size_t r = 0; r < row_count; ++r) {
      Row row;
      row.reserve(column_count);
      for (std::size_t c = 0; c < column_count; ++c) {
        switch (c % 10) {
          case 0: row.emplace_back(static_cast<std::int64_t>(r * 7919)); break;
          case 1: row.emplace_back(static_cast<std::int32_t>(r % 100000)); break;
          case 2: row.emplace_back((r & 1) != 0); break;
          case 3: row.emplace_back(static_cast<double>(r) * 0.01); break;
          case 4: row.emplace_back(std::string("customer name ") + std::to_string(r)); break;
          case 5: row.emplace_back(std::string("DE-") + std::to_string(r % 977)); break;
          case 6: row.emplace_back(); break;
          case 7: row.emplace_back(static_cast<std::int16_t>(r % 30000)); break;
          case 8: row.emplace_back(std::string(40 + r % 40, 'x')); break;
          default: row.emplace_back(CellBytes(16, static_cast<std::uint8_t>(r))); break;
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

void BM_memcpy_baseline(benchmark::State& state) {
  const std::size_t size = encoded_rows_size(sample_rows());
  const auto source = std::make_unique<char[]>(size);
  std::memset(source.get(), 0x5A, size);
  for (auto _ : state) {
    std::string out;
    out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
      std::memcpy(p, source.get(), n);
      return n;
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_encode_select_answer(benchmark::State& state) {
  const auto& rows = sample_rows();
  std::size_t bytes = 0;
  std::size_t allocs = 0;
  std::chrono::steady_clock::duration encoding{}, copying{};
  for (auto _ : state) {
    const auto before = allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    auto answer = encode_select_answer(rows);
    const auto encoded = std::chrono::steady_clock::now();
    allocs = allocations.load(std::memory_order_relaxed) - before;
    bytes = answer->size();
    benchmark::DoNotOptimize(answer->data());

    std::string copy;
    copy.resize_and_overwrite(bytes, [&](char* p, std::size_t n) {
      std::memcpy(p, answer->data(), n);
      return n;
    });
    benchmark::DoNotOptimize(copy.data());
    encoding += encoded - start;
    copying += std::chrono::steady_clock::now() - encoded;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["allocations"] = static_cast<double>(allocs);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["memcpy_ratio"] =
      copying.count() > 0 ? static_cast<double>(encoding.count()) / static_cast<double>(copying.count()) : 0.0;
}

}  // namespace

BENCHMARK(BM_memcpy_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_encode_select_answer)->Unit(benchmark::kMillisecond);

TS_BENCH_MAIN()

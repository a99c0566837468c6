// Hot paths of the core toolkit, each beside a baseline measured in the same run: compare the
// pairs as ratios, not the absolute times (the machine varies, the ratio should not).
//
//   FormatFloat/*      vs ToChars/*    the layout step on top of std::to_chars' shortest digits
//   ValidateUtf8/*     vs ByteLoop/*   strict checking versus merely touching every byte
#include "core/number.hpp"
#include "core/utf8.hpp"

#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Values of every kind the result readers meet: prices, ids, measurements, tiny and huge ones.
std::vector<double> sample_values() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> v;
  for (int i = 0; i < 4096; ++i) {
    switch (i % 4) {
      case 0: v.push_back(static_cast<double>(rng() % 100000) / 100.0); break;
      case 1: v.push_back(static_cast<double>(rng() % 1000000)); break;
      case 2: v.push_back(unit(rng) * 1e-9); break;
      default: v.push_back(unit(rng) * 1e300); break;
    }
  }
  return v;
}

// Mostly ASCII with accented letters, CJK and emoji: what text columns usually hold.
std::string sample_text(std::size_t size) {
  static const std::array<std::string_view, 6> pieces = {"plain ascii words ", "caf\xC3\xA9 ",      "\xE6\x97\xA5\xE6\x9C\xAC ",
                                                         "\xF0\x9F\x98\x80 ",  "SELECT * FROM t; ", "0123456789 "};
  std::string s;
  std::size_t i = 0;
  while (s.size() < size) s += pieces[i++ % pieces.size()];
  s.resize(size);
  // Cut back to a sequence boundary so the text stays valid.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

void ToChars(benchmark::State& state) {
  const auto values = sample_values();
  std::array<char, 64> buf{};
  for (auto _ : state) {
    for (double x : values) {
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
      benchmark::DoNotOptimize(r.ptr);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(ToChars);

void FormatFloat(benchmark::State& state) {
  const auto values = sample_values();
  std::string out;
  for (auto _ : state) {
    for (double x : values) {
      out.clear();
      tessalune::core::append_float(out, x);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(FormatFloat);

void ByteLoop(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned high = 0;
    for (unsigned char c : text) high += c >> 7;
    benchmark::DoNotOptimize(high);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ByteLoop)->Arg(64)->Arg(4096)->Arg(1 << 20);

void ValidateUtf8(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = tessalune::core::validate_utf8(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ValidateUtf8)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

TS_BENCH_MAIN()

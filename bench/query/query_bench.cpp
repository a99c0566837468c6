// Statement analysis and formatting over large scripts. The editor asks for statement
// positions after every change and formats on demand, so both must stay interactive: a
// 10 MB script's positions within 100 ms, a 1 MB script's layout within 300 ms.
//
// Each benchmark also reports `vs_byte_scan`: its time per run divided by the time of a plain
// byte scan of the same text in the same process (counting lines, columns and semicolons),
// the least any position tool has to do.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "query/analysis.hpp"
#include "query/text_tools.hpp"

namespace {

using namespace tessalune::query;
using Clock = std::chrono::steady_clock;

// A script of mixed statements: queries with joins and strings, writes, DDL, comments,
// dollar-quoted bodies and non-ASCII text, repeated up to `bytes`.
std::string make_script(std::size_t bytes, bool reads_only = false) {
  const std::string_view statements[] = {
      "SELECT u.id, u.name, count(o.id) AS orders\nFROM users u\n  LEFT JOIN orders o ON o.user_id = u.id\n"
      "WHERE u.created_at > '2024-01-01' AND u.email LIKE '%@example.com'\nGROUP BY u.id, u.name\n"
      "ORDER BY orders DESC\nLIMIT 50;\n",
      "-- refresh the totals\nUPDATE totals SET amount = amount + 1, note = 'it''s; fine' WHERE id IN (1, 2, 3);\n",
      "INSERT INTO events (kind, payload) VALUES ('click', '{\"x\": 1}'), ('view', 'café ☕ 𝄞');\n",
      "CREATE FUNCTION add(a int, b int) RETURNS int AS $$ SELECT a + b; $$ LANGUAGE sql;\n",
      "/* block comment; with a semicolon */ DELETE FROM logs WHERE ts < now() - interval '30 days';\n",
      "WITH r AS (SELECT id FROM t WHERE flag) SELECT * FROM r JOIN s USING (id);\n\n",
  };
  std::string script;
  script.reserve(bytes + 512);
  for (std::size_t i = 0; script.size() < bytes; ++i) {
    // Reads only: the read-only check must then look at every statement.
    if (reads_only && i % 6 != 0 && i % 6 != 5) continue;
    script += statements[i % std::size(statements)];
  }
  return script;
}

const std::string& script_10mb() {
  static const std::string s = make_script(10u << 20);
  return s;
}
const std::string& reads_10mb() {
  static const std::string s = make_script(10u << 20, true);
  return s;
}
const std::string& script_1mb() {
  static const std::string s = make_script(1u << 20);
  return s;
}

// The baseline: one pass over the bytes keeping line, column and the semicolon count.
std::uint64_t byte_scan(std::string_view text) {
  std::uint64_t line = 1, column = 1, semicolons = 0;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
      semicolons += b == ';';
    }
  }
  return line + column + semicolons;
}

// Seconds of one byte scan of `text`: the best of several runs.
double baseline_seconds(const std::string& text) {
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(byte_scan(text));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// `limit_s`, when given, is the most seconds one run may take on average.
template <class F>
void run_against_baseline(benchmark::State& state, const std::string& text, F&& body, const char* bounded = nullptr,
                          double limit_s = 0) {
  const double baseline = baseline_seconds(text);
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    body();
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["vs_byte_scan"] = total / static_cast<double>(state.iterations()) / baseline;
  if (bounded != nullptr) tessalune::bench::at_most(bounded, total / static_cast<double>(state.iterations()), limit_s);
}

void BM_ByteScan_10MB(benchmark::State& state) {
  const auto& text = script_10mb();
  run_against_baseline(state, text, [&] { benchmark::DoNotOptimize(byte_scan(text)); });
}

void BM_StatementsPosition_10MB(benchmark::State& state) {
  const auto& text = script_10mb();
  const auto dialect = static_cast<Dialect>(state.range(0));
  run_against_baseline(
      state, text,
      [&] {
        auto positions = statements_position(dialect, text);
        benchmark::DoNotOptimize(positions);
      },
      dialect == Dialect::postgresql ? "statement positions of 10 MB (PostgreSQL), seconds"
                                     : "statement positions of 10 MB (MySQL), seconds",
      0.1);
}

void BM_StatementReadonly_10MB(benchmark::State& state) {
  const auto& text = reads_10mb();
  run_against_baseline(state, text, [&] { benchmark::DoNotOptimize(statement_readonly(Dialect::postgresql, text)); });
}

void BM_Format_1MB(benchmark::State& state) {
  const auto& text = script_1mb();
  run_against_baseline(
      state, text, [&] { benchmark::DoNotOptimize(format(text)); }, "layout of 1 MB, seconds", 0.3);
}

void BM_Minify_1MB(benchmark::State& state) {
  const auto& text = script_1mb();
  run_against_baseline(state, text, [&] { benchmark::DoNotOptimize(minify(Dialect::postgresql, text)); });
}

BENCHMARK(BM_ByteScan_10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementsPosition_10MB)
    ->Arg(static_cast<int>(Dialect::postgresql))
    ->Arg(static_cast<int>(Dialect::mysql))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementReadonly_10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Minify_1MB)->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

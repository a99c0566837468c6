// A FetchResults reply of 100,000 rows x 20 columns in the column-wise layout (ids, counters,
// flags, prices, names, codes, bytes, a null column), decoded, converted into the client's rows
// and then into the layer's result, as a statement's page is. Beside it, the baseline of copying
// the reply's bytes once in the same loop. Reported: rows per second ("items_per_second"),
// "memcpy_ratio" (the page's time over the copy's) and "peak_bytes" (the most memory held at
// once above what was held before the page, reply body included).
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <malloc.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "database/databricks_arm.hpp"
#include "databricks/records.hpp"
#include "databricks/results.hpp"
#include "databricks/transport.hpp"

namespace {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void note(std::int64_t delta) {
  const auto now = live.fetch_add(delta, std::memory_order_relaxed) + delta;
  auto seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) {
    note(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) note(-static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace tessalune;
using namespace tessalune::databricks;

constexpr std::size_t row_count = 100'000;
constexpr std::size_t column_count = 20;

void be(std::string& out, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}
void field(std::string& out, int type, int id) {
  out.push_back(static_cast<char>(type));
  be(out, static_cast<std::uint64_t>(id), 2);
}
void text(std::string& out, std::string_view s) {
  be(out, s.size(), 4);
  out += s;
}

// Column c: its member id, list element type and one element for row r.
void column(std::string& out, std::size_t c) {
  static constexpr int members[10] = {5, 4, 1, 6, 7, 7, 7, 3, 8, 6};
  static constexpr int elements[10] = {10, 8, 2, 4, 11, 11, 11, 6, 11, 4};
  const int kind = static_cast<int>(c % 10);
  field(out, 12, members[kind]);
  field(out, 15, 1);
  out.push_back(static_cast<char>(elements[kind]));
  be(out, row_count, 4);
  for (std::size_t r = 0; r < row_count; ++r) {
    switch (kind) {
      case 0: be(out, r * 7919, 8); break;
      case 1: be(out, r % 100000, 4); break;
      case 2: out.push_back(static_cast<char>(r & 1)); break;
      case 3: be(out, std::bit_cast<std::uint64_t>(static_cast<double>(r) * 0.01), 8); break;
      case 4: text(out, "customer name " + std::to_string(r)); break;
      case 5: text(out, "DE-" + std::to_string(r % 977)); break;
      case 6: text(out, std::string(40 + r % 40, 'x')); break;
      case 7: be(out, r % 30000, 2); break;
      case 8: text(out, std::string(16, static_cast<char>(r))); break;
      default: be(out, std::bit_cast<std::uint64_t>(0.0), 8); break;
    }
  }
  field(out, 11, 2);
  text(out, kind == 9 ? std::string(row_count / 8, '\xff') : std::string());  // the last kind is all null
  out.push_back(0);
  out.push_back(0);
}

const std::string& reply_body() {
  static const std::string body = [] {
    std::string out{'\x80', '\x01', '\0', '\x02'};
    text(out, "FetchResults");
    be(out, 5, 4);
    field(out, 12, 0);
    field(out, 12, 1);
    field(out, 8, 1);
    be(out, 0, 4);
    out.push_back(0);
    field(out, 2, 2);
    out.push_back(0);
    field(out, 12, 3);
    field(out, 15, 3);
    out.push_back(12);
    be(out, column_count, 4);
    for (std::size_t c = 0; c < column_count; ++c) column(out, c);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    return out;
  }();
  return body;
}

std::vector<ColumnDesc> schema() {
  static constexpr int types[10] = {4, 3, 0, 6, 7, 7, 7, 2, 9, 5};
  std::vector<ColumnDesc> out;
  for (std::size_t c = 0; c < column_count; ++c) out.push_back({"c" + std::to_string(c), {TypeEntry(types[c % 10])}, 0, {}});
  return out;
}

// One page, start to finish; answers the rows of the layer's result.
std::size_t convert_page(const std::string& body, const std::vector<ColumnDesc>& columns) {
  auto reply = decode_reply<FetchResultsResp>("FetchResults", body, &read_fetch_results);
  if (!reply) std::abort();
  auto page = databricks_rows_from_row_set(columns, std::move(*reply));
  if (!page) std::abort();
  DatabricksQueryResult result;
  result.columns = databricks_columns_from_schema(columns);
  result.rows = std::move(page->rows);
  auto layer = database::databricks_query_result(std::move(result));
  return layer.rows.size();
}

void BM_fetch_page(benchmark::State& state) {
  const std::string& body = reply_body();
  const auto columns = schema();
  std::chrono::nanoseconds page_time{0}, copy_time{0};
  std::int64_t peak_above = 0;
  for (auto _ : state) {
    const auto before = live.load();
    peak.store(before);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(convert_page(body, columns));
    const auto t1 = std::chrono::steady_clock::now();
    std::string copy(body.size(), '\0');
    std::memcpy(copy.data(), body.data(), body.size());
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = std::chrono::steady_clock::now();
    page_time += t1 - t0;
    copy_time += t2 - t1;
    peak_above = std::max(peak_above, peak.load() - before);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * row_count));
  state.counters["memcpy_ratio"] = static_cast<double>(page_time.count()) / static_cast<double>(copy_time.count());
  // The reply body is held by the caller throughout, as the transport holds it.
  state.counters["peak_bytes"] = static_cast<double>(peak_above + static_cast<std::int64_t>(body.size()));
  state.counters["reply_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_fetch_page)->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

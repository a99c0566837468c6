// Decoding a large JSONCompactStrings reply from the scripted ClickHouse server on loopback:
// a statement through the client (transfer, document reading, cell conversion) against a plain
// HTTP fetch of the same body on the same client library in the same run. Reported per size:
//   rows_per_s       rows decoded per second by the client,
//   ratio            client time / plain fetch time (what decoding costs over the transfer),
//   body_MiB         the reply body's size,
//   peak_growth_MiB  growth of the process's peak resident memory during the client's run,
//   peak_per_body    that growth divided by the body size.
// The server runs in this process and keeps its own copy of the body while it sends it; the
// growth is measured from after the body was built.
#include <chrono>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <boost/asio/io_context.hpp>

#include "clickhouse/client.hpp"
#include "core/process_memory.hpp"
#include "httptest/server.hpp"
#include "testsupport/run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A result of `rows` rows: an id, a text, a nullable float and a time stamp per row.
std::string document(std::int64_t rows) {
  std::string body = R"({"meta":[{"name":"id","type":"UInt64"},{"name":"name","type":"String"},)"
                     R"j({"name":"total","type":"Nullable(Float64)"},{"name":"placed","type":"DateTime"}],"data":[)j";
  body.reserve(static_cast<std::size_t>(rows) * 64);
  for (std::int64_t i = 0; i < rows; ++i) {
    if (i) body += ',';
    body += "[\"" + std::to_string(i) + "\",\"customer " + std::to_string(i % 977) + "\",";
    body += i % 10 == 0 ? "\"\xE1\xB4\xBA\xE1\xB5\x81\xE1\xB4\xB8\xE1\xB4\xB8\"" : "\"" + std::to_string(i % 1000) + ".25\"";
    body += ",\"2024-05-01 10:00:00\"]";
  }
  body += R"(],"rows":)" + std::to_string(rows) + "}";
  return body;
}

void BM_DecodeJsonCompactStrings(benchmark::State& state) {
  using namespace tessalune;
  const std::int64_t rows = state.range(0);
  const std::string body = document(rows);
  httptest::ScriptedServer server;
  server.set_handler([&body](const httptest::ReceivedRequest&) {
    auto reply = httptest::Reply::json(200, body);
    reply.headers.emplace_back("X-ClickHouse-Summary", R"({"elapsed_ns":"1000000"})");
    return reply;
  });
  boost::asio::io_context io;
  clickhouse::ClientSettings settings;
  settings.host = "127.0.0.1";
  settings.port = server.port();
  settings.user = "default";
  settings.database = "default";
  auto client = clickhouse::client_new(settings, io.get_executor());
  if (!client) {
    state.SkipWithError(client.error().display().c_str());
    return;
  }
  double client_s = 0, fetch_s = 0;
  long growth_kib = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto fetched = testsupport::run_on(io, client->http.post(server.url("/"), "SELECT"));
    fetch_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (!fetched || fetched->body.size() != body.size()) {
      state.SkipWithError("the plain fetch failed");
      return;
    }
    fetched = {};
    tessalune::core::restart_own_peak();
    const long before = tessalune::core::own_status_kib("VmHWM");
    start = Clock::now();
    auto result = testsupport::run_on(io, clickhouse::clickhouse_query(*client, "SELECT"));
    client_s += std::chrono::duration<double>(Clock::now() - start).count();
    growth_kib = std::max(growth_kib, tessalune::core::own_status_kib("VmHWM") - before);
    if (!result || static_cast<std::int64_t>(result->rows.size()) != rows) {
      state.SkipWithError(result ? "row count differs" : result.error().display().c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  const double body_mib = static_cast<double>(body.size()) / (1 << 20);
  state.counters["rows_per_s"] = static_cast<double>(rows) * n / client_s;
  state.counters["ratio"] = client_s / fetch_s;
  state.counters["body_MiB"] = body_mib;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth_kib) / 1024;
  state.counters["peak_per_body"] = static_cast<double>(growth_kib) / 1024 / body_mib;
}
BENCHMARK(BM_DecodeJsonCompactStrings)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

TS_BENCH_MAIN()

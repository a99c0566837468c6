// The Redis store against redis-cli on the same server in the same run:
// - listing 1,000,000 keys to the end against `redis-cli --scan` (which asks the server's
//   default count of 10 a page), two ways: the store alone (page size 10, like for like, and
//   100, what the key list asks), and the key list's own path (BM_KeyListThroughPageHost):
//   `kv_keys` called through the page host's HTTP as the page runtime calls it, 100 keys a
//   page, each call sent when the one before has answered, on one kept-alive connection.
//   Target for the key list's path: at most 1.2 times redis-cli's time. It also prints what
//   one call costs on the channel: the page path's time less the store's own time at the same
//   page size, over the number of calls;
// - the key detail of a hash of 100,000 fields (type, TTL, memory use, HGETALL, and the
//   records built from the reply) against `redis-cli HGETALL` of the same hash.
// The sides take turns in alternated rounds (bench/rounds.hpp); the ratio reported
// ("ratio_to_redis_cli") is the median of the rounds' ratios, with "ratio_lo" and "ratio_hi".
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "app/dispatch.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "bench/rounds.hpp"
#include "core/runtime.hpp"
#include "kvdb/lib.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "tools/page-host/page_host.hpp"

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

struct Fixture {
  std::unique_ptr<testsupport::RedisServer> server;
  core::Runtime runtime{2};
  std::shared_ptr<kvdb::KvStore> store;

  static Fixture& get() {
    static Fixture f;
    return f;
  }

 private:
  Fixture() {
    auto started = testsupport::RedisServer::start({.prefix = "redis-bench", .config_lines = {"enable-debug-command yes"}});
    if (!started) {
      std::cerr << started.error() << "\n";
      std::abort();
    }
    server = std::make_unique<testsupport::RedisServer>(std::move(*started));
    server->cli({"-n", "1", "DEBUG", "POPULATE", "1000000", "key"});
    std::string script = "for i=1,100000 do redis.call('HSET', KEYS[1], 'field:' .. i, 'value:' .. i) end return 1";
    server->cli({"-n", "2", "EVAL", script, "1", "big-hash"});
    config::RedisConfig c;
    c.host = "127.0.0.1";
    c.port = server->port();
    auto opened = core::block_on(runtime, kvdb::kv_connect(kvdb::KvConfig(c)));
    if (!opened) {
      std::cerr << opened.error().display() << "\n";
      std::abort();
    }
    store = std::shared_ptr<kvdb::KvStore>(std::move(*opened));
  }
};

double seconds_of(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr std::uint64_t key_list_page = 100;  // the key list's page size (kv_keys)

// Lists the store's namespace 1 to the end with `limit` keys a page; answers the keys listed.
std::size_t list_with_store(Fixture& f, std::uint64_t limit) {
  return core::block_on(f.runtime, [](std::shared_ptr<kvdb::KvStore> s, std::uint64_t limit) -> Task<std::size_t> {
    std::size_t n = 0;
    std::optional<kvdb::Cursor> cursor;
    do {
      auto page = co_await s->keys("1", cursor, limit, std::nullopt);
      if (!page) co_return 0;
      n += page->keys.size();
      cursor = page->cursor;
    } while (cursor);
    co_return n;
  }(f.store, limit));
}

// state.range(0): the page size asked for; redis-cli --scan pages with the server's default
// count of 10, so the page size 10 is the like-for-like ratio and 100 is what the key list asks.
void BM_ScanMillionKeys(benchmark::State& state) {
  const std::uint64_t limit = static_cast<std::uint64_t>(state.range(0));
  auto& f = Fixture::get();
  std::size_t keys = 0;
  std::vector<double> ours, theirs;
  int round = 0;
  for (auto _ : state) {
    auto scan = [&] { return seconds_of([&] { keys = list_with_store(f, limit); }); };
    auto cli = [&] { return seconds_of([&] { f.server->cli({"-n", "1", "--scan"}); }); };
    // A B, then B A.
    if (round++ % 2 == 0) {
      ours.push_back(scan());
      theirs.push_back(cli());
    } else {
      theirs.push_back(cli());
      ours.push_back(scan());
    }
  }
  const auto ratio = bench::spread(bench::ratios(ours, theirs));
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["ratio_to_redis_cli"] = ratio.median;
  state.counters["ratio_lo"] = ratio.least;
  state.counters["ratio_hi"] = ratio.most;
}
BENCHMARK(BM_ScanMillionKeys)->Arg(10)->Arg(100)->Iterations(bench::rounds_setting(6))->Unit(benchmark::kMillisecond);

namespace asio = boost::asio;
namespace http = boost::beast::http;

// The page host of the key list's window, connected to the benchmark's server as the page
// connects (`connect` with the connection's settings).
class KeyListHost {
 public:
  static KeyListHost& get(std::uint16_t redis_port) {
    static KeyListHost h(redis_port);
    return h;
  }
  const std::string& error() const { return error_; }

  // One call on the kept-alive connection, as the page runtime makes it; answers the body, or
  // none when the call failed.
  std::optional<std::string> call(const std::string& command, std::string body) {
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("X-Window-Label", label);
    req.set(http::field::content_type, "application/json");
    req.body() = std::move(body);
    req.prepare_payload();
    boost::system::error_code ec;
    http::write(socket_, req, ec);
    if (ec) return std::nullopt;
    http::response<http::string_body> res;
    http::read(socket_, buffer_, res, ec);
    if (ec || res.result_int() != 200) {
      error_ = "kv call failed: " + res.body();
      return std::nullopt;
    }
    return std::move(res.body());
  }

  // The key list read to its end: each page's call goes when the one before has answered, with
  // the cursor that answer gave. Answers the keys listed (counted by their entries) and calls.
  std::pair<std::size_t, std::size_t> list_to_end() {
    std::string cursor = "null";
    std::size_t keys = 0, calls = 0;
    for (;;) {
      auto page = call("kv_keys", R"({"namespace":"1","cursor":)" + cursor + R"(,"search":null})");
      ++calls;
      if (!page) return {0, calls};
      for (std::size_t at = page->find("\"type\":\""); at != std::string::npos; at = page->find("\"type\":\"", at + 1)) ++keys;
      const auto c = page->find("\"cursor\":");
      if (c == std::string::npos) return {0, calls};
      const auto from = c + 9;
      if (page->compare(from, 4, "null") == 0) break;
      const auto end = page->find('}', from);
      cursor = page->substr(from, end + 1 - from);
      --keys;  // the cursor's own "type"
    }
    return {keys, calls};
  }

 private:
  static constexpr const char* label = "redis-keys";
  explicit KeyListHost(std::uint16_t redis_port) : dir_("redis-bench-host"), socket_(io_) {
    auto started = page_host::PageHost::start(app::async_executor(), {dir_.path(), 0, app::invoke_handler, {}, nullptr});
    if (!started) {
      error_ = started.error();
      return;
    }
    host_ = std::move(*started);
    app::manage_initial_states(host_->app()->states());
    (void)app::setup(*host_->app());
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), host_->port()});
    const std::string config =
        R"({"config":{"type":"Redis","options":{"host":"127.0.0.1","port":)" + std::to_string(redis_port) +
        R"(,"username":null,"password":null,"readonly":false,"tls":{"enabled":false,"insecure":false,"config":{"cert":null,"key":null,"ca":null}},"proxy":null}}})";
    if (!call("connect", config)) error_ = "connect failed: " + error_;
  }
  testsupport::TempDir dir_;
  std::unique_ptr<page_host::PageHost> host_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string error_;
};

void BM_KeyListThroughPageHost(benchmark::State& state) {
  auto& f = Fixture::get();
  auto& host = KeyListHost::get(f.server->port());
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  std::size_t keys = 0, calls = 0;
  const std::vector<std::function<double()>> sides{
      [&] { return seconds_of([&] { std::tie(keys, calls) = host.list_to_end(); }); },
      [&] { return seconds_of([&] {
              f.server->cli({"-n", "1", "--scan"});
            }); },
      [&] { return seconds_of([&] { list_with_store(f, key_list_page); }); },
  };
  // Each iteration is one round of the three sides, its order turned around from one round to
  // the next; the iteration's time is the key list's own, so the Time column is one listing.
  std::vector<std::vector<double>> measures(sides.size());
  int round = 0;
  for (auto _ : state) {
    const auto one = bench::one_round(round++, sides);
    for (std::size_t i = 0; i < one.size(); ++i) measures[i].push_back(one[i]);
    state.SetIterationTime(one.empty() ? 0 : one[0]);
  }
  const auto ratio = bench::spread(bench::ratios(measures[0], measures[1]));
  const auto store_ratio = bench::spread(bench::ratios(measures[2], measures[1]));
  std::vector<double> per_call;
  for (std::size_t r = 0; r < measures[0].size() && calls > 0; ++r)
    per_call.push_back((measures[0][r] - measures[2][r]) / calls * 1e6);
  state.counters["keys"] = static_cast<double>(keys);
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["ratio_to_redis_cli"] = ratio.median;
  state.counters["ratio_lo"] = ratio.least;
  state.counters["ratio_hi"] = ratio.most;
  state.counters["store_ratio"] = store_ratio.median;
  state.counters["channel_us_per_call"] = bench::median(per_call);
  std::fprintf(stderr,
               "key list through the page host: %zu keys in %zu calls, %.2fx redis-cli --scan (%.2f-%.2f over %zu rounds), "
               "%.0f ms vs %.0f ms; the store alone %.2fx; the channel %.0f us a call\n",
               keys, calls, ratio.median, ratio.least, ratio.most, measures[0].size(), bench::median(measures[0]) * 1e3,
               bench::median(measures[1]) * 1e3, store_ratio.median, bench::median(per_call));
  if (!measures[0].empty()) bench::at_most("key list through the page host / redis-cli --scan", ratio.median, 1.2);
}
BENCHMARK(BM_KeyListThroughPageHost)->Iterations(bench::rounds_setting(6))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HashDetail100k(benchmark::State& state) {
  auto& f = Fixture::get();
  std::vector<double> ours, theirs;
  int round = 0;
  for (auto _ : state) {
    auto detail = [&] {
      return seconds_of([&] {
        auto entry = core::block_on(f.runtime, f.store->get("2", kvdb::string_key("big-hash")));
        if (!entry) state.SkipWithError(entry.error().display().c_str());
      });
    };
    auto cli = [&] { return seconds_of([&] { f.server->cli({"-n", "2", "HGETALL", "big-hash"}); }); };
    if (round++ % 2 == 0) {
      ours.push_back(detail());
      theirs.push_back(cli());
    } else {
      theirs.push_back(cli());
      ours.push_back(detail());
    }
  }
  const auto ratio = bench::spread(bench::ratios(ours, theirs));
  state.counters["ratio_to_redis_cli"] = ratio.median;
  state.counters["ratio_lo"] = ratio.least;
  state.counters["ratio_hi"] = ratio.most;
}
BENCHMARK(BM_HashDetail100k)->Iterations(bench::rounds_setting(6))->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

// The Redis store against redis-cli on the same server in the same run:
// - paging through 1,000,000 keys with the store's key listing against `redis-cli --scan`
//   (which asks the server's default count of 10 a page); target: at most 1.2 times its time;
// - the key detail of a hash of 100,000 fields (type, TTL, memory use, HGETALL, and the
//   records built from the reply) against `redis-cli HGETALL` of the same hash.
// The two take turns in alternated rounds (bench/rounds.hpp); the ratio reported
// ("ratio_to_redis_cli") is the median of the rounds' ratios, with "ratio_lo" and "ratio_hi".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "bench/rounds.hpp"
#include "core/runtime.hpp"
#include "kvdb/lib.hpp"
#include "testsupport/servers.hpp"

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

// state.range(0): the page size asked for; redis-cli --scan pages with the server's default
// count of 10, so the page size 10 is the like-for-like ratio and 100 is what the key list asks.
void BM_ScanMillionKeys(benchmark::State& state) {
  const std::uint64_t limit = static_cast<std::uint64_t>(state.range(0));
  auto& f = Fixture::get();
  std::size_t keys = 0;
  std::vector<double> ours, theirs;
  int round = 0;
  for (auto _ : state) {
    auto scan = [&] {
      return seconds_of([&] {
        keys = core::block_on(f.runtime, [](std::shared_ptr<kvdb::KvStore> s, std::uint64_t limit) -> Task<std::size_t> {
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
      });
    };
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
BENCHMARK(BM_ScanMillionKeys)->Arg(10)->Arg(100)->Iterations(6)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_HashDetail100k)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

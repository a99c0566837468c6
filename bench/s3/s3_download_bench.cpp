// The S3 store's download of a 1 GiB object from s3rver, beside `aws s3 cp` of the same object
// from the same server in the same run. Target: at least the aws client's throughput,
// with memory that does not grow with the object (the peak resident size is reported).
// The two take turns in alternated rounds (bench/rounds.hpp). Counters: the medians
// "MiB_per_s" and "aws_MiB_per_s", "ratio_to_aws" (the median of the rounds' ratios) with
// "ratio_lo" and "ratio_hi", and the most "peak_rss_growth_MiB" of any round. The store syncs
// the file it writes and aws s3 cp does not, so the baseline's file is synced in its time too
// (the ratio and the bound are to that); "aws_unsynced_MiB_per_s" and "ratio_to_aws_unsynced"
// give the figures without its sync. Every file of a GiB is removed as soon as it has served
// (disk is small).
#include <benchmark/benchmark.h>

#include "bench/report.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "bench/rounds.hpp"
#include "core/process_memory.hpp"
#include "core/runtime.hpp"
#include "kvdb/lib.hpp"
#include "testsupport/servers.hpp"

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t object_bytes = 1ull << 30;

void fail(const std::string& why) {
  std::cerr << why << "\n";
  std::abort();
}

void BM_DownloadGiB(benchmark::State& state) {
  auto started = testsupport::S3rverServer::start("s3-bench");
  if (!started) fail(started.error());
  const testsupport::S3rverServer& server = *started;
  testsupport::TempDir work("s3-bench-files");
  if (auto r = server.aws({"s3api", "create-bucket", "--bucket", "bench"}); r.exit_code != 0) fail(r.output);
  {
    const auto source = work / "source.bin";
    std::ofstream out(source, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (std::uint64_t written = 0; written < object_bytes; written += block.size()) out.write(block.data(), block.size());
    out.close();
    if (auto r = server.aws({"s3", "cp", source.string(), "s3://bench/big.bin"}); r.exit_code != 0) fail(r.output);
    std::filesystem::remove(source);
  }

  core::Runtime runtime{2};
  config::S3Config c;
  c.access_key = testsupport::S3rverServer::access_key;
  c.secret_key = testsupport::S3rverServer::secret_key;
  c.endpoint = server.endpoint();
  c.default_bucket = "bench";
  auto opened = core::block_on(runtime, kvdb::kv_connect(kvdb::KvConfig(c)));
  if (!opened) fail(opened.error().display());
  std::shared_ptr<kvdb::KvStore> store(std::move(*opened));

  const double mib = static_cast<double>(object_bytes) / (1 << 20);
  std::vector<double> our_rates, aws_rates, aws_unsynced_rates;
  double peak_growth = 0;
  int round = 0;
  for (auto _ : state) {
    const auto ours = work / "ours.bin";
    const auto theirs = work / "aws.bin";
    auto download = [&] {
      core::restart_own_peak();  // the peak resident size starts again from now
      const long rss_before = core::own_status_kib("VmRSS");
      const auto start = Clock::now();
      auto saved = core::block_on(runtime, store->download_content("bench", kvdb::string_key("big.bin"), ours.string()));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const long peak = core::own_status_kib("VmHWM");
      if (!saved) fail(saved.error().display());
      if (std::filesystem::file_size(ours) != object_bytes) fail("the download is not 1 GiB long");
      std::filesystem::remove(ours);
      peak_growth = std::max(peak_growth, static_cast<double>(peak - rss_before) / 1024);
      return seconds;
    };
    auto aws = [&] {
      const auto start = Clock::now();
      if (auto r = server.aws({"s3", "cp", "--only-show-errors", "s3://bench/big.bin", theirs.string()}); r.exit_code != 0)
        fail(r.output);
      const double copied = std::chrono::duration<double>(Clock::now() - start).count();
      // The store syncs the file it downloads; aws s3 cp does not, so its file is synced here.
      const double synced = bench::fsync_seconds(theirs.string());
      if (synced < 0) fail("cannot sync the aws client's file");
      std::filesystem::remove(theirs);
      aws_unsynced_rates.push_back(mib / copied);
      return copied + synced;
    };
    // A B, then B A.
    double our_seconds = 0, aws_seconds = 0;
    if (round++ % 2 == 0) {
      our_seconds = download();
      aws_seconds = aws();
    } else {
      aws_seconds = aws();
      our_seconds = download();
    }
    state.SetIterationTime(our_seconds);
    our_rates.push_back(mib / our_seconds);
    aws_rates.push_back(mib / aws_seconds);
  }
  const auto ratio = bench::spread(bench::ratios(our_rates, aws_rates));
  state.counters["MiB_per_s"] = bench::median(our_rates);
  state.counters["aws_MiB_per_s"] = bench::median(aws_rates);
  state.counters["aws_unsynced_MiB_per_s"] = bench::median(aws_unsynced_rates);
  state.counters["ratio_to_aws_unsynced"] = bench::median(bench::ratios(our_rates, aws_unsynced_rates));
  state.counters["ratio_to_aws"] = ratio.median;
  state.counters["ratio_lo"] = ratio.least;
  state.counters["ratio_hi"] = ratio.most;
  state.counters["peak_rss_growth_MiB"] = peak_growth;
  if (!our_rates.empty()) bench::at_least("1 GiB download, store / synced aws s3 cp", ratio.median, 1.0);
  // The stored object goes with the server's folder.
}
BENCHMARK(BM_DownloadGiB)->Iterations(bench::rounds_setting(5))->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

TS_BENCH_MAIN()

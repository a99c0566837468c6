// Streamed download to a file from the scripted server on loopback, against the curl command
// line tool fetching the same URL to a file in the same run. Reported per size:
//   client_MiBps, curl_MiBps, ratio = client / curl (target: at least 0.8), and
//   rss_growth_KiB: growth of the process's peak resident memory during the client's download
//   (target: flat, the same for 64 MiB as for 1 GiB).
// Needs the curl command (Debian package curl).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/process_memory.hpp"
#include "http/client.hpp"
#include "httptest/server.hpp"

// POSIX leaves this declaration to the program; passing it on gives the spawned curl the same
// environment as the benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Returns wall seconds from spawn to exit, so curl's process start-up counts against it, or -1 if
// it can't be spawned, is killed by a signal or exits non-zero.
double run_curl(const std::string& url, const std::string& out) {
  const char* argv[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StreamedDownloadToFile(benchmark::State& state) {
  // The argument is in MiB: 64 << 20 is 67,108,864 bytes.
  const auto bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  tessalune::httptest::ScriptedServer server;
  server.set_handler([bytes](const tessalune::httptest::ReceivedRequest&) {
    tessalune::httptest::Reply reply;
    reply.generated_bytes = bytes;
    return reply;
  });
  // The process id keeps two runs at the same time from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("tessalune-http-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto ours = dir / "client.bin";
  const auto theirs = dir / "curl.bin";

  boost::asio::io_context io;
  auto client = tessalune::http::Client::create(io.get_executor());
  if (!client) {
    state.SkipWithError("client");
    return;
  }
  double client_seconds = 0;
  double curl_seconds = 0;
  long rss_growth = 0;
  for (auto _ : state) {
    // VmHWM is a high-water mark that doesn't fall on its own, so a peak left by an earlier size
    // would hide this download's growth.
    tessalune::core::restart_own_peak();
    const long before = tessalune::core::own_status_kib("VmHWM");
    tessalune::http::Request request;
    request.url = server.url("/big.bin");
    request.sink = tessalune::http::FileSink{ours};
    const auto start = Clock::now();
    auto future = boost::asio::co_spawn(io, client->send(request), boost::asio::use_future);
    // Once run() has run out of work the context stays stopped, and a later run() would return at
    // once. The coroutine is spawned first so that run() has work to do.
    io.restart();
    io.run();
    // run() returns only after the coroutine has finished, so this doesn't block; an exception
    // from the coroutine is rethrown here.
    auto response = future.get();
    client_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rss_growth = tessalune::core::own_status_kib("VmHWM") - before;
    if (!response || response->body_bytes != bytes) {
      state.SkipWithError("download failed");
      break;
    }
    curl_seconds = run_curl(server.url("/big.bin"), theirs.string());
    // The sign is tested first because file_size throws when curl left no file.
    if (curl_seconds < 0 || std::filesystem::file_size(theirs) != bytes) {
      state.SkipWithError("curl command failed (is the curl package installed?)");
      break;
    }
    // Only the client's time is reported as the benchmark's time; curl's run is left out.
    state.SetIterationTime(client_seconds);
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  state.counters["client_MiBps"] = mib / client_seconds;
  state.counters["curl_MiBps"] = mib / curl_seconds;
  // Both move the same bytes, so the speed ratio is the inverse of the times: client 2 s, curl 1.8
  // s gives 0.9.
  state.counters["ratio"] = curl_seconds / client_seconds;
  state.counters["rss_growth_KiB"] = static_cast<double>(rss_growth);
  // A failed download or curl run leaves curl_seconds at 0 or -1, so no target is judged.
  if (client_seconds > 0 && curl_seconds > 0)
    tessalune::bench::at_least("download of " + std::to_string(state.range(0)) + " MiB, client / curl",
                               curl_seconds / client_seconds, 0.8);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The timings are overwritten rather than summed, so the counters describe a single iteration.
BENCHMARK(BM_StreamedDownloadToFile)->Arg(64)->Arg(1024)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

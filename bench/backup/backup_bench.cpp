// Throughput of a backup: a fake tool writes 1 GiB to its standard output; the runner copies it
// into the backup file (32 KiB chunks, one progress event each, then fdatasync and the rename).
// The baseline in the same run is `cat` copying the same stream into a file, synced the same
// way. A second measure counts the progress events per second that reach the window through
// the backup commands and their forwarder (the page host's event stream reads them there).
// The three take turns in alternated rounds (bench/rounds.hpp); prints the median MB/s of both
// paths, the median of the rounds' ratios with their spread, and events per second.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "app/dispatch.hpp"
#include "bench/rounds.hpp"
#include "backup/process.hpp"
#include "core/runtime.hpp"
#include "platform/registry_app.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using namespace tessalune;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t total_bytes = 1ull << 30;
constexpr int rounds = 6;  // alternated; the medians count, since the machine is shared
const std::string size_text = std::to_string(total_bytes);

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double mb_per_s(double s) { return static_cast<double>(total_bytes) / 1e6 / s; }

double cat_round(const std::filesystem::path& out) {
  const auto t0 = Clock::now();
  auto r = testsupport::run_command(
      {.argv = {"sh", "-c",
                "head -c " + size_text + " /dev/zero | cat > '" + out.string() + "' && sync -d '" + out.string() + "'"}},
      std::chrono::minutes(10));
  const double s = seconds_since(t0);
  if (r.exit_code != 0) std::fprintf(stderr, "cat baseline failed: %s\n", r.output.c_str());
  std::filesystem::remove(out);
  return s;
}

double runner_round(core::Runtime& runtime, const std::filesystem::path& out, std::size_t& events) {
  const auto t0 = Clock::now();
  auto started =
      backup::start_backup_process(runtime.executor(), {"head", {"-c", size_text, "/dev/zero"}, std::nullopt}, out.string());
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 0;
  }
  events = core::block_on(runtime, [](backup::ProgressQueue::Receiver r) -> Task<std::size_t> {
    std::size_t n = 0;
    while (auto e = co_await r.receive()) ++n;
    co_return n;
  }(started->events));
  const double s = seconds_since(t0);
  if (std::filesystem::file_size(out) != total_bytes) std::fprintf(stderr, "the backup file has the wrong size\n");
  std::filesystem::remove(out);
  return s;
}

// Through start_backup and the forwarder to the window's event sink, from the first event to
// the last.
double window_round(const std::filesystem::path& dir, std::size_t& events) {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t count = 0;
  bool ended = false;
  Clock::time_point first{}, last{};
  platform::RegistryAppOptions options{dir, {}, {}, {}};
  options.on_event = [&](std::string_view, std::string_view, std::string_view payload) {
    std::lock_guard lock(mutex);
    const auto now = Clock::now();
    if (count++ == 0) first = now;
    last = now;
    if (payload == R"({"type":"stdoutcompleted"})") {
      ended = true;
      done.notify_all();
    }
  };
  auto app = std::make_shared<platform::RegistryApp>(std::move(options));
  const std::string out = (dir / "window.bin").string();
  const auto tool = dir / "tool.sh";
  {
    std::FILE* f = std::fopen(tool.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nexec head -c %s /dev/zero\n", size_text.c_str());
    std::fclose(f);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  }
  const std::string config = R"({"path":")" + out + R"(","config":{"type":"SQLite","options":{"sqlite3_path":")" + tool.string() +
                             R"(","database_path":"x","tables":[]}}})";
  std::promise<platform::Reply> answered;
  platform::CommandCall call{"start_backup", config, false,
                             "backup_bench", app,    [&answered](platform::Reply r) { answered.set_value(std::move(r)); }};
  app::invoke_handler(std::move(call));
  auto reply = answered.get_future().get();
  if (reply.kind != platform::Reply::Kind::Json) std::fprintf(stderr, "start_backup failed: %s\n", reply.body.c_str());
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return ended; });
  events = count;
  std::filesystem::remove(out);
  return std::chrono::duration<double>(last - first).count();
}

}  // namespace

int main() {
  testsupport::TempDir dir("backup-bench");
  core::Runtime runtime;
  std::size_t runner_events = 0, window_events = 0;
  const auto seconds = bench::alternate(rounds, {
                                                    [&] { return cat_round(dir / "cat.bin"); },
                                                    [&] { return runner_round(runtime, dir / "runner.bin", runner_events); },
                                                    [&] { return window_round(dir.path(), window_events); },
                                                });
  const double cat = bench::median(seconds[0]), runner = bench::median(seconds[1]), window = bench::median(seconds[2]);
  // The runner's speed beside cat's: cat's time over the runner's, round by round.
  const auto ratio = bench::spread(bench::ratios(seconds[0], seconds[1]));
  std::printf("backup of 1 GiB from a fake tool, medians of %d alternated rounds\n", rounds);
  std::printf("  cat to a file (baseline): %8.1f MB/s\n", mb_per_s(cat));
  std::printf("  backup runner:            %8.1f MB/s  (%zu events)  ratio %.2f (%.2f-%.2f)\n", mb_per_s(runner),
              runner_events, ratio.median, ratio.least, ratio.most);
  std::printf("  events reaching the window: %zu in %.2f s = %.0f events/s\n", window_events, window,
              static_cast<double>(window_events) / window);
  return 0;
}

// Linked into the test binaries that ctest runs as one entry (ts_test ONE_PROCESS), so that
// their servers, started once, serve every case. ctest's time limit then covers the whole
// binary; this holds each case to TESSALUNE_CASE_TIMEOUT seconds on its own. A case past its
// limit is named, the binary's servers are killed and the binary ends with a failure, as ctest
// would have ended a case of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "testsupport/running_servers.hpp"

namespace tessalune::testsupport {
namespace {

// Never destroyed: its thread waits on it while the binary's statics go.
class Watch {
 public:
  explicit Watch(std::chrono::seconds limit) : limit_(limit) {
    std::thread([this] { run(); }).detach();
  }

  void started(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
    changed_.notify_all();
  }

  void ended() {
    std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!running_) {
        changed_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
        continue;
      }
      std::fflush(stdout);
      std::fprintf(stderr, "\n[  TIMEOUT ] %s did not end within %lld s (TESSALUNE_CASE_TIMEOUT)\n", name_.c_str(),
                   static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      kill_running_servers();
      ::_exit(1);
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_{};
  bool running_ = false;
};

class CaseLimit final : public ::testing::EmptyTestEventListener {
 public:
  explicit CaseLimit(Watch& watch) : watch_(watch) {}
  void OnTestStart(const ::testing::TestInfo& info) override {
    watch_.started(std::string(info.test_suite_name()) + "." + info.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { watch_.ended(); }

 private:
  Watch& watch_;
};

[[maybe_unused]] const bool installed = [] {
  const char* text = std::getenv("TESSALUNE_CASE_TIMEOUT");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  if (seconds <= 0) return false;
  auto* watch = new Watch(std::chrono::seconds(seconds));
  ::testing::UnitTest::GetInstance()->listeners().Append(new CaseLimit(*watch));
  return true;
}();

}  // namespace
}  // namespace tessalune::testsupport

// The program's exit with blocking work still running on the run time (a connect checking and
// loading its driver through libcrypto, a file's open), and the shell tests' own folders.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "app/runtime.hpp"
#include "app/test_support.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "testsupport/testsupport.hpp"

namespace tessalune::app {
namespace {

// Every shell test runs with a configuration folder of its own: what a test loads or writes
// there (a driver fetched for a connect) never reaches the user's. At the end the run time ends
// as the program's does.
class ShellTestEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    config_.emplace();
    ::setenv("XDG_CONFIG_HOME", config_->path.c_str(), 1);
  }
  void TearDown() override {
    end_async_runtime(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    config_.reset();
  }

 private:
  std::optional<tessalune::testing::TempDir> config_;
};
[[maybe_unused]] ::testing::Environment* const shell_environment = ::testing::AddGlobalTestEnvironment(new ShellTestEnvironment);

boost::asio::io_context& runtime_context() {
  const auto executor = async_executor();
  return executor.target<boost::asio::io_context::executor_type>()->context();
}

// State a blocking job makes the first time it runs, as a driver's and libcrypto's own are made
// on their first call: the exit handlers destroy it before the run time's own static goes.
std::atomic<bool> job_inside{false};
struct MadeByTheJob {
  std::array<unsigned char, 1 << 16> bytes{};
  ~MadeByTheJob() {
    if (!job_inside.load()) return;
    std::fputs("destroyed while a blocking job still used it\n", stderr);
    std::_Exit(86);
  }
};

std::string sha256(const MadeByTheJob& state) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(state.bytes.data(), state.bytes.size(), out, &length, EVP_sha256(), nullptr) != 1) std::_Exit(87);
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Starts `job` on the run time's blocking pool, as a command body does, and waits until it runs.
template <class F>
void start_blocking(F job, std::atomic<bool>& started) {
  core::spawn(async_executor(), [](F j) -> Task<void> { (void)co_await core::run_blocking(std::move(j)); }(std::move(job)));
  if (!testsupport::eventually([&] { return started.load(); })) std::_Exit(88);
}

// The last window closed while a connect still hashed its driver: the exit waits for that work,
// which goes on a while after the exit began, before the exit handlers destroy what it uses
// (libcrypto's state, a function-static of its own).
TEST(ProgramExit, WaitsForTheBlockingJobStillRunningBeforeTheExitHandlersRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        start_blocking(
            [&started] {
              static MadeByTheJob state;
              job_inside = true;
              const auto first = sha256(state);
              started = true;
              // Hashing goes on until the run time's threads have stopped, and a while after.
              while (!runtime_context().stopped()) {
                if (sha256(state) != first) std::_Exit(89);
              }
              for (int i = 0; i < 64; ++i) {
                if (sha256(state) != first) std::_Exit(89);
              }
              job_inside = false;
            },
            started);
        end_async_runtime(0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A job that does not end (a connect to a server that never answers) holds the exit only up to
// the bound; the process then ends with its code, and no exit handler destroys what the job is
// still using.
TEST(ProgramExit, AJobThatDoesNotEndHoldsTheExitOnlyToItsBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int never[2];
        if (::pipe(never) != 0) std::_Exit(88);
        std::atomic<bool> started{false};
        start_blocking(
            [&started, in = never[0]] {
              static MadeByTheJob state;
              job_inside = true;
              (void)sha256(state);
              started = true;
              char byte;
              (void)::read(in, &byte, 1);
            },
            started);
        end_async_runtime(5, std::chrono::milliseconds(100));
        std::exit(0);
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace tessalune::app

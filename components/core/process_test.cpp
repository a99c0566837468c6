#include "core/process.hpp"
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using tessalune::core::spawn_process;
using tessalune::core::SpawnOptions;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(Process, PipesOutputArgumentsAndEnvironmentUnchanged) {
  SpawnOptions o;
  o.program = "sh";
  // No shell parses the arguments: the quote and the blank reach the tool as they are.
  o.args = {"-c", "printf '%s|%s' \"$1\" \"$TS_SECRET\"; printf oops >&2; exit 3", "sh", "it's a b"};
  o.env = {{"TS_SECRET", "pw with $dollar"}};
  o.pipe_stdout = true;
  o.pipe_stderr = true;
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().display();
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  EXPECT_EQ(read_all(out.get()), "it's a b|pw with $dollar");
  EXPECT_EQ(read_all(err.get()), "oops");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_FALSE(status->success());
}

// A variable this process set for its web processes only reaches a dump tool as the user's
// session had it: with the session's value, or not at all; what the caller passes still wins.
TEST(Process, ToolsGetTheSessionsValueOfWhatWasSetForHelpersOnly) {
  using tessalune::core::set_for_helpers_only;
  ::setenv("TS_HELPERS_LIST", "session.so ours.so", 1);
  set_for_helpers_only("TS_HELPERS_LIST", "session.so");
  ::setenv("TS_HELPERS_ONLY", "ours", 1);
  set_for_helpers_only("TS_HELPERS_ONLY", std::nullopt);
  ::setenv("TS_HELPERS_PASSED", "ours", 1);
  set_for_helpers_only("TS_HELPERS_PASSED", std::nullopt);
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", "printf '%s|%s|%s|%s' \"$TS_HELPERS_LIST\" \"${TS_HELPERS_ONLY-unset}\" \"$TS_HELPERS_PASSED\" \"$HOME\""};
  o.env = {{"TS_HELPERS_PASSED", "the caller's"}};
  o.pipe_stdout = true;
  auto child = spawn_process(o);
  ASSERT_TRUE(child) << child.error().display();
  auto out = child->take_stdout();
  const char* home = std::getenv("HOME");
  EXPECT_EQ(read_all(out.get()), std::string("session.so|unset|the caller's|") + (home ? home : ""));
  ASSERT_TRUE(child->wait());
  // This process keeps its own values.
  EXPECT_STREQ(std::getenv("TS_HELPERS_LIST"), "session.so ours.so");
  EXPECT_STREQ(std::getenv("TS_HELPERS_ONLY"), "ours");
}

TEST(Process, StartFailuresSayWhy) {
  SpawnOptions bare;
  bare.program = "tessalune-no-such-tool";
  EXPECT_EQ(spawn_process(bare).error().display(), "program not found");
  SpawnOptions path;
  path.program = "/nonexistent/pg_dump";
  EXPECT_EQ(spawn_process(path).error().display(), "No such file or directory");

  // Nothing is started with a text that a NUL would cut short.
  SpawnOptions cut;
  cut.program = "/bin/true";
  cut.args = {std::string("--file=/tmp/a\0.evil", 20)};
  EXPECT_EQ(spawn_process(cut).error().display(), "an argument contains a NUL character");
  cut.args.clear();
  cut.env = {{"PGHOST", std::string("127.0.0.1\0evil", 14)}};
  EXPECT_EQ(spawn_process(cut).error().display(), "an environment variable contains a NUL character");
  cut.env.clear();
  cut.program = std::string("/bin/true\0x", 11);
  EXPECT_EQ(spawn_process(cut).error().display(), "the program contains a NUL character");
}

TEST(Process, KillEndsTheChildAndAsyncWaitReapsIt) {
  SpawnOptions o;
  o.program = "sleep";
  o.args = {"30"};
  auto child = spawn_process(o);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->kill());
  auto status = tessalune::core::run_until_complete(child->async_wait());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(child->kill());  // reaped: no signal to a recycled pid
}

}  // namespace

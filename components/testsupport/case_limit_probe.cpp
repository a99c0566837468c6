// A case that starts a server and then never ends: the case limit's test runs this binary with
// a limit of one second and looks at what is left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "testsupport/testsupport.hpp"

namespace tessalune::testsupport {
namespace {

TEST(CaseLimitProbe, StartsAServerAndHangs) {
  const char* pid_file = std::getenv("PROBE_PID_FILE");
  ASSERT_NE(pid_file, nullptr);
  auto server = ServerProcess::start({.argv = {"sleep", "300"}});
  ASSERT_TRUE(server) << server.error();
  std::ofstream(pid_file) << server->pid() << '\n';
  for (;;) ::pause();
}

}  // namespace
}  // namespace tessalune::testsupport

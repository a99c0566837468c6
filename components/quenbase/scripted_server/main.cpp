// The scripted Quenbase server as a program, for the page tests:
//   tessalune-quenbase-scripted-server --password P --directory D
// prints its port on one line once it accepts connections, and serves until killed.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "quenbase/scripted_server/server.hpp"

int main(int argc, char** argv) {
  tessalune::quenbase::testing::ScriptedQuenbaseOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--password")
      options.password = argv[i + 1];
    else if (flag == "--directory")
      options.directory = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  tessalune::quenbase::testing::ScriptedQuenbase server(std::move(options));
  std::printf("%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}

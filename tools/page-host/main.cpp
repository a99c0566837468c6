// tessalune-page-host [--port N] [--files DIR]... [--no-call-socket]: prints
// "http://127.0.0.1:PORT/" when ready and serves the pages and commands until killed. The
// configuration folder comes from XDG_CONFIG_HOME; the pages' file reads and writes reach only
// the files below each DIR. With --no-call-socket pages make every call as a request of its
// own, which a test that intercepts a page's requests needs to see them.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/dispatch.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "platform/dirs.hpp"
#include "platform/updater.hpp"
#include "tools/page-host/page_host.hpp"

int main(int argc, char** argv) {
  using namespace tessalune;
  std::uint16_t port = 0;
  std::vector<std::filesystem::path> file_roots;
  bool call_socket = true;
  // The file an update installs over, as the program's own executable is; none: the host
  // checks for updates but cannot install one.
  std::optional<std::filesystem::path> update_install;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      std::string_view v = argv[++i];
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || p != v.data() + v.size()) {
        std::fprintf(stderr, "tessalune-page-host: --port takes a number from 0 to 65535\n");
        return 2;
      }
    } else if (a == "--files" && i + 1 < argc && argv[i + 1][0] == '/') {
      file_roots.emplace_back(argv[++i]);
    } else if (a == "--no-call-socket") {
      call_socket = false;
    } else if (a == "--update-install" && i + 1 < argc && argv[i + 1][0] == '/') {
      update_install = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: tessalune-page-host [--port N] [--files /absolute/folder]... [--no-call-socket] [--update-install "
                   "/absolute/file]\n");
      return 2;
    }
  }
  auto config_dir = platform::config_dir();
  if (!config_dir) {
    std::fprintf(stderr, "Failed to setup app: no configuration folder (set HOME or XDG_CONFIG_HOME)\n");
    return 1;
  }
  std::shared_ptr<platform::Updater> updater;
  // As in the program: no update server, no updater.
  if (auto settings = platform::updater_settings(update_install); settings && !settings->origin.empty()) {
    updater = std::make_shared<platform::Updater>(app::async_executor(), std::move(*settings));
  } else if (!settings) {
    std::fprintf(stderr, "tessalune-page-host: no updater: %s\n", settings.error().c_str());
  }
  auto host = page_host::PageHost::start(app::async_executor(),
                                         {*config_dir, port, app::invoke_handler, file_roots, updater, call_socket});
  if (!host) {
    std::fprintf(stderr, "tessalune-page-host: %s\n", host.error().c_str());
    return 1;
  }
  auto shell = (*host)->app();
  app::manage_initial_states(shell->states());
  if (auto ready = app::setup(*shell); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    return 1;
  }
  // The end signals are taken before the address is printed: whoever starts the host may stop it
  // as soon as it has read the address, and a signal before that would end it uncleanly.
  boost::asio::io_context signals_io;
  boost::asio::signal_set signals(signals_io, SIGINT, SIGTERM);
  signals.async_wait([](auto, int) {});
  std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>((*host)->port()));
  std::fflush(stdout);
  signals_io.run();
  // As the program ends (app/main.cpp): the host goes, then the run time with its blocking work,
  // before the exit handlers.
  shell.reset();
  host->reset();
  app::end_async_runtime(0);
  return 0;
}

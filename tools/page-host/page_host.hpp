#pragma once
// The page host: the program's dispatcher and embedded pages served over HTTP on 127.0.0.1,
// so pages can be driven in a headless browser and commands called from any HTTP client.
//
//   GET  /{page}.html?label=L   the page as window L, with the globals a real window gets
//   GET  /{asset}               any other file of the bundle
//   POST /ipc/{command}         X-Window-Label: L; JSON arguments as body.
//                               200 application/json or application/octet-stream;
//                               400 with the failure's JSON value; 404 "Command {name} not found"
//   GET  /events?label=L        server-sent events: "event: {name}" and "data: {payload}"
//
// The shell's own facilities ("plugin:...") are answered by the shell's plugin table
// (platform/plugins.hpp) as far as a host without a display has them: window records, events,
// files, and the updater's check and download (it never installs: the host is not the
// installed program). Pages reach only the files below the folders the host was started with
// (`--files DIR`); without one every path is refused. File
// calls must carry X-Window-Label and a Host of 127.0.0.1 or localhost, so no web site open in
// a browser on this machine can reach the user's files through the host (a cross-site request
// with that header needs a permission the host never gives, and a renamed host is refused).
//
// Windows built by commands are records of the host's registry.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "platform/command.hpp"
#include "platform/registry_app.hpp"

namespace tessalune::platform {
class Updater;
}

namespace tessalune::page_host {

struct Options {
  std::filesystem::path config_dir;
  std::uint16_t port = 0;  // 0: any free port
  platform::CommandHandler handler;
  std::vector<std::filesystem::path> file_roots;  // folders the fs facility serves
  std::shared_ptr<platform::Updater> updater;     // none: no updater facility
};

class PageHost {
 public:
  // Binds 127.0.0.1:port and starts serving on `executor`.
  static Result<std::unique_ptr<PageHost>, std::string> start(boost::asio::any_io_executor executor, Options options);
  ~PageHost();

  std::uint16_t port() const;
  std::shared_ptr<platform::RegistryApp> app() const;

  struct Impl;

 private:
  explicit PageHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessalune::page_host

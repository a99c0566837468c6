#pragma once
// The page host: the program's dispatcher and embedded pages served over HTTP on 127.0.0.1,
// so pages can be driven in a headless browser and commands called from any HTTP client.
//
//   GET  /{page}.html?label=L   the page as window L, with the globals a real window gets
//   GET  /{asset}               any other file of the bundle
//   POST /ipc/{command}         X-Window-Label: L; Content-Type: application/json; the arguments.
//                               200 application/json or application/octet-stream;
//                               400 with the failure's JSON value; 404 "Command {name} not found"
//   GET  /ipc?label=L           upgraded to a socket of the page's calls: "{id} {command}\n{args}"
//                               in, "{id} {status} {type}\n{body}" out, as the POST answers
//                               (not offered when started with call_socket off)
//   GET  /events?label=L        server-sent events: "event: {name}" and "data: {payload}"
//
// The shell's own facilities ("plugin:...") are answered by the shell's plugin table
// (platform/plugins.hpp) as far as a host without a display has them: window records, events,
// files, and the updater's check and download (it never installs: the host is not the
// installed program). Pages reach only the files below the folders the host was started with
// (`--files DIR`); without one every path is refused.
//
// Only the host's own pages are answered, so that no web site open in a browser on this
// machine can call a command (write a file, read the saved connections) through the host.
// Every call and event stream must be addressed to 127.0.0.1 or localhost (a renamed host is
// another site rebound to this machine), carry no Origin or the host's own
// (http://127.0.0.1:PORT, http://localhost:PORT), and name its window (X-Window-Label, or the
// stream's label); a call's body must be application/json. A browser sends a cross-site
// request with that header or that type only after asking permission, which the host never
// gives. Pages and assets are served under the same Host and Origin rules (a page carries its
// window's connection record, and opening one registers its window), and not to a fetch, frame
// or script of another site (Sec-Fetch-Site other than "same-origin" or "none"). Refusals
// answer 403 (415 for another content type) with the reason as a JSON string.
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
  bool call_socket = true;                        // off: pages make every call as a POST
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

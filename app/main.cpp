// The program's entry and life cycle: one running instance per user, the desktop shell with
// the command dispatcher, the setup step, the close handling of every window and the exit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "app/dispatch.hpp"
#include "app/files.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "app/window.hpp"
#include "app/window_state.hpp"
#include "core/version.hpp"
#include "database/connect.hpp"
#include "platform/dirs.hpp"
#include "platform/gtk_app.hpp"
#include "platform/single_instance.hpp"
#include "platform/updater.hpp"
#include "results/limit.hpp"
#include "bundle/page_files.hpp"

namespace {

using namespace tessalune;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The executable's own path, read before anything can replace the file: an installed update
// is written over it, and a restart has to start the new file, not the old one that
// /proc/self/exe keeps naming.
// A failure once the shell is up: told in a message window too, since a desktop start shows
// no standard error stream, in place of the program's windows; the program ends when the user
// has closed it.
[[noreturn]] void fatal_shown(platform::GtkApp& shell, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  shell.show_failure(message, message);
  std::_Exit(1);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::string current_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto executable = executable_path();
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("tessalune %.*s\n", static_cast<int>(version().size()), version().data());
      return 0;
    }
  }

  auto config_dir = platform::config_dir();
  if (!config_dir) fatal("Failed to setup app: no configuration folder (set HOME or XDG_CONFIG_HOME)");

  std::shared_ptr<platform::InstanceListener> instance;
  if (auto socket = platform::instance_socket_path()) {
    auto claimed = platform::claim_instance(*socket, {current_folder(), args});
    if (!claimed) {
      std::fprintf(stderr, "single instance unavailable: %s\n", claimed.error().c_str());
    } else if (!*claimed) {
      return 0;  // the running instance took our command line
    } else {
      instance = *claimed;
    }
  }

  std::weak_ptr<platform::GtkApp> weak_app;
  platform::GtkAppOptions options;
  options.config_dir = *config_dir;
  // The answer memory limit in MiB; unset, a quarter of the machine's memory.
  if (const char* limit = std::getenv("TESSALUNE_ANSWER_MEMORY_LIMIT_MIB"); limit && *limit)
    results::set_answer_memory_limit(std::strtoull(limit, nullptr, 10) << 20);
  options.handler = app::invoke_handler;
  options.starts_only = app::starts_only;
  options.answers_at_once = app::answers_at_once;
  // The connection list's first page is served with the list's first reads in it, once they are
  // there (app::FirstReads).
  auto first_reads = std::make_shared<std::shared_ptr<app::FirstReads>>();
  options.page_files = [first_reads](std::string_view path) {
    auto file = bundle::page_file(path);
    if (file && *first_reads && path == "/connections.html") (*first_reads)->put_into(file->bytes);
    return file;
  };
  options.on_close_requested = [&weak_app](platform::Window& w) {
    if (auto a = weak_app.lock()) app::handle_close_requested(*a, w);
  };
  options.on_exit = [&weak_app] {
    if (auto a = weak_app.lock()) app::save_window_states(*a);
  };
  // A build without an update server offers no updater: the pages then say that this build
  // does not check for updates, rather than showing a failure on every start.
  if (auto settings = platform::updater_settings(executable); settings && !settings->origin.empty()) {
    options.updater = std::make_shared<platform::Updater>(app::async_executor(), std::move(*settings));
  } else if (!settings) {
    std::fprintf(stderr, "updates unavailable: %s\n", settings.error().c_str());
  }
  // The next database window's page is loaded ahead, in standby, and handed its connection.
  options.prepared_page = window::prepared_page;
  options.prepared_page_size = window::database_window_size;
  options.on_view_ahead = [] { database::prepare_clients(app::async_executor()); };
  options.light_background = window::light_page_background;
  options.dark_background = window::dark_page_background;
  auto created = platform::GtkApp::create(std::move(options));
  if (!created) fatal("failed to run the application: " + created.error());
  auto shell = *created;
  weak_app = shell;

  app::manage_initial_states(shell->states());

  // The setup step, before the loop turns.
  shell->run_on_ui([&] {
    app::setup_windows(*shell);
    auto opening = app::start_opening_store(shell->config_dir());
    // The connection list is built while the local store opens on a thread of its own: its web
    // view starts the page's processes, the longest part of start-up. The page's calls are
    // answered only once the loop turns, when the store is there.
    const bool with_files = !app::collect_file_paths(args, std::nullopt).empty();
    if (!with_files) {
      // Without a window nothing could reach the program again (a second start only hands
      // over to it), so a connection list that cannot open ends the program.
      auto opened = window::open_connections_window(*shell);
      if (!opened) fatal_shown(*shell, "Failed to show connections window: " + opened.error());
    }
    if (auto ready = app::manage_store(*shell, opening); !ready) fatal_shown(*shell, "Failed to setup app: " + ready.error());
    // The list's page is asked for a good while later, once its web process has started.
    if (!with_files) *first_reads = app::FirstReads::start(shell);
    if (with_files) {
      auto files = files::open_files_from_args(shell, std::nullopt, args);
      // As above: a program without a window could never be reached again.
      if (files.windows == 0) fatal_shown(*shell, "Failed to open a window for the files on the command line");
    }
    if (instance) {
      std::weak_ptr<platform::InstanceListener> listener = instance;
      shell->watch_fd(instance->fd(), [shell, listener] {
        auto l = listener.lock();
        if (!l) return;
        if (auto handoff = l->accept_one()) {
          files::open_files_from_args(shell, handoff->working_dir, handoff->args);
        }
      });
    }
  });

  auto exit = shell->run();
  if (exit.kind == platform::ExitKind::Restart) {
    instance.reset();  // the new process listens in our place
    ::execv(executable ? executable->c_str() : "/proc/self/exe", argv);
    fatal("failed to restart: " + std::string(std::strerror(errno)));
  }
  instance.reset();  // removes the socket file: the next start becomes the running instance
  // The shell goes while the run time still answers what its going may ask of it; then the run
  // time ends, its blocking work (a connect still loading its driver, a file's open) with it,
  // before the exit handlers destroy the libraries' and statics' state that work may be using.
  shell.reset();
  app::end_async_runtime(exit.code);
  return exit.code;
}

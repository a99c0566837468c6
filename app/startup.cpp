#include "app/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "app/ai/records.hpp"
#include "app/client/client.hpp"
#include "app/database_commands.hpp"
#include "app/dispatch.hpp"
#include "app/lifecycle.hpp"
#include "app/native.hpp"
#include "app/store_commands.hpp"
#include "app/window.hpp"
#include "app/window_state.hpp"
#include "core/part_file.hpp"

namespace tessalune::app {

void manage_initial_states(platform::StateRegistry& states) {
  states.manage(std::make_shared<lifecycle::ConnectionsSearch>());
  states.manage(std::make_shared<lifecycle::AppCheckUpdate>());
  manage_connection_store(states);
}

Result<void, std::string> setup(platform::App& app) {
  setup_windows(app);
  return open_store(app);
}

namespace {

// The files the program keeps in its configuration folder, with the engine's companions of
// the local store.
constexpr const char* private_files[] = {
    "data.db",           "data.db-wal", "data.db-shm",     "data.db-journal",     ".window-state",
    ".window-state.tmp", ".theme",      "ssh_known_hosts", "ssh_known_hosts.tmp",
};

// A path's mode made `mode` when it is of this user and of the kind expected; a link is
// never followed.
void restrict_mode(const std::filesystem::path& path, bool folder, mode_t mode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) return;
  if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & 07777) != mode) ::chmod(path.c_str(), mode);
}

}  // namespace

void make_config_private(const std::filesystem::path& config_dir) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir.parent_path(), ec);
  ::mkdir(config_dir.c_str(), 0700);
  restrict_mode(config_dir, true, 0700);
  for (const char* name : private_files) restrict_mode(config_dir / name, false, 0600);
}

void setup_windows(platform::App& app) {
  make_config_private(app.config_dir());
  // Part files that a killed export, backup or download left beside their targets go now;
  // those of this run are recorded in the same place.
  core::set_part_file_records(app.config_dir() / part_records_folder);
  core::remove_abandoned_part_files();
  app.states().manage(
      std::make_shared<window_state::WindowStateManager>(window_state::window_state_load(app.config_dir() / ".window-state")));
  app.set_theme(native::read_theme(app.config_dir()));
}

namespace {

Result<std::shared_ptr<client::Client>, std::string> open_client(const std::filesystem::path& config_dir) {
  auto store = client::open_local_store(config_dir);
  if (!store) return Unexpected(store.error().display());
  auto client = std::make_shared<client::Client>(std::move(*store));
  load_answer_memory_limit(*client);
  load_server_silence_limit(*client);
  // API keys an earlier build stored in the clear are sealed now; when the sealing key cannot
  // be had they stay readable and are sealed on a later read or their next update.
  if (auto sealed = ai::seal_clear_providers(*client); !sealed)
    std::fprintf(stderr, "tessalune: AI provider settings not sealed yet: %s\n", sealed.error().display().c_str());
  return client;
}

}  // namespace

Result<void, std::string> open_store(platform::App& app) {
  OpeningStore opened = std::async(std::launch::deferred, [dir = app.config_dir()] { return open_client(dir); });
  return manage_store(app, opened);
}

OpeningStore start_opening_store(std::filesystem::path config_dir) {
  return std::async(std::launch::async, [dir = std::move(config_dir)] { return open_client(dir); });
}

Result<void, std::string> manage_store(platform::App& app, OpeningStore& opening) {
  auto client = opening.get();
  if (!client) return Unexpected(client.error());
  app.states().manage(std::move(*client));
  return {};
}

std::shared_ptr<FirstReads> FirstReads::start(std::shared_ptr<platform::App> app) {
  auto reads = std::make_shared<FirstReads>();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    platform::CommandCall call{
        std::string(commands[i]), "{}", false, std::string(window::connections_label), app, [reads, i](platform::Reply reply) {
          reads->answered(i, std::move(reply));
        }};
    if (!invoke_handler(std::move(call))) reads->answered(i, platform::Reply::failure("null"));
  }
  return reads;
}

void FirstReads::answered(std::size_t command, platform::Reply reply) {
  std::lock_guard lock(mutex_);
  replies_.at(command) = std::move(reply);
}

bool FirstReads::put_into(std::string& page) {
  std::array<std::string_view, commands.size()> answers;
  std::lock_guard lock(mutex_);
  if (taken_) return false;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (!replies_[i] || replies_[i]->kind != platform::Reply::Kind::Json) return false;
    answers[i] = replies_[i]->joined();
  }
  const auto at = page.find(page_mark);
  if (at == std::string::npos) return false;
  taken_ = true;
  page.replace(at, page_mark.size(), first_reads_element(answers));
  return true;
}

std::string first_reads_element(const std::array<std::string_view, FirstReads::commands.size()>& answers) {
  std::string json = "{";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) json += ',';
    json += '"';
    json += FirstReads::commands[i];
    json += "\":";
    // An empty answer is JSON null, as the page reads it from a call.
    json += answers[i].empty() ? std::string_view("null") : answers[i];
  }
  json += '}';
  std::string element = R"(<script type="application/json" id="tessalune-first-reads">)";
  element.reserve(element.size() + json.size() + 16);
  // "<" stands only inside the JSON's strings, where \u003c reads back as the same text.
  for (char c : json) element += c == '<' ? std::string_view("\\u003c") : std::string_view(&c, 1);
  element += "</script>";
  return element;
}

void handle_close_requested(platform::App& app, platform::Window& window) {
  if (auto wsm = app.states().get<window_state::WindowStateManager>()) wsm->on_close(window);
  auto label = window.label();
  if (label == window::connections_label) return;
  // The window's session ends first: the connection list's web process, started next, is
  // never handed a link of the session that is going.
  const bool last = app.windows().size() == 1;
  close_window_connection(app, std::move(label));
  if (last) {
    auto opened = window::open_connections_window(app);
    if (!opened) {
      std::fprintf(stderr, "Failed to show connections window: %s\n", opened.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
}

void save_window_states(platform::App& app) {
  if (auto wsm = app.states().get<window_state::WindowStateManager>()) wsm->save_all(app);
}

std::vector<std::string> collect_file_paths(const std::vector<std::string>& args, std::optional<std::string> working_dir) {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (!arg.empty() && arg[0] == '-') continue;
    if (!arg.empty() && arg[0] == '/') {
      paths.push_back(arg);
      continue;
    }
    std::string dir;
    if (working_dir) {
      dir = *working_dir;
    } else {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      if (ec) {
        std::fprintf(stderr, "Failed to get current directory: %s\n", ec.message().c_str());
        continue;
      }
      dir = cwd.string();
    }
    // The ordinary path join: an empty argument leaves the folder with a trailing separator.
    paths.push_back((std::filesystem::path(dir) / arg).string());
  }
  return paths;
}

}  // namespace tessalune::app

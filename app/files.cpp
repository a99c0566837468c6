#include "app/files.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "app/runtime.hpp"
#include "app/startup.hpp"
#include "app/window.hpp"
#include "core/c_text.hpp"
#include "core/runtime.hpp"
#include "database/connect.hpp"

namespace tessalune::files {

namespace {

// The saved-connection lists (the connection list's window, each window's quick search) hear of
// new connections a moment after their windows were built. Reloaded at once, the list's page
// redraws while the new window draws its first frames and its tree's read runs: on a machine of
// two cores that made the new window's tree come a sixth later.
constexpr auto lists_refresh_delay = std::chrono::milliseconds(500);

Task<void> refresh_connection_lists_later(std::weak_ptr<platform::App> shell) {
  boost::asio::steady_timer delay(co_await boost::asio::this_coro::executor, lists_refresh_delay);
  (void)co_await delay.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (auto app = shell.lock()) (void)app->emit("refresh-connections", "null");
}

bool ends_with(std::string_view s, std::string_view end) { return s.size() >= end.size() && s.ends_with(end); }

// Whether two paths name one database file: the same text, or, where both exist, the same file
// under another spelling (a link, "..", a second hard link).
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::optional<std::string> connection_file_path(const config::ConnectionConfig& c) {
  using config::DatabaseKind;
  using config::kind_index;
  if (auto* sqlite = std::get_if<kind_index(DatabaseKind::Sqlite)>(&c)) return sqlite->path;
  if (auto* cipher = std::get_if<kind_index(DatabaseKind::SqlCipher)>(&c)) return cipher->path;
  if (auto* duck = std::get_if<kind_index(DatabaseKind::DuckDb)>(&c)) return duck->path;
  if (auto* libsql = std::get_if<kind_index(DatabaseKind::LibSql)>(&c)) {
    // A remote database never matches a file.
    if (auto* file = std::get_if<config::LibSqlFile>(&libsql->database)) return file->path;
  }
  return std::nullopt;
}

NewConnection new_file_connection(const std::string& path) {
  bool duck = ends_with(path, ".duckdb") || ends_with(path, ".ddb");
  // A trailing separator does not hide the last component ("/data/dir/" is named "dir").
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto file = std::filesystem::path(trimmed).filename();
  std::string name = file.empty() || file == "." || file == ".." ? path : file.string();
  using config::DatabaseKind;
  using config::kind_index;
  if (duck)
    return {std::move(name), config::ConnectionConfig(std::in_place_index<kind_index(DatabaseKind::DuckDb)>,
                                                      config::DuckDbConfig{path, false, {}})};
  return {std::move(name),
          config::ConnectionConfig(std::in_place_index<kind_index(DatabaseKind::Sqlite)>, config::SqliteConfig{path, false, {}})};
}

Task<Result<Outcome, client::LocalDataError>> open_file_connections(std::vector<std::string> paths,
                                                                    std::shared_ptr<client::Client> client,
                                                                    std::shared_ptr<platform::App> app) {
  auto saved = client->list_connections();
  if (!saved) co_return Unexpected(std::move(saved.error()));
  Outcome outcome;
  for (auto& path : paths) {
    if (auto refused = core::nul_refusal("a file path", path)) {
      std::fprintf(stderr, "tessalune: not opened: %s\n", refused->c_str());
      continue;
    }
    const client::ConnectionItemResult* match = nullptr;
    for (auto& item : *saved) {
      if (auto file = connection_file_path(item.config); file && same_file(*file, path)) {
        match = &item;
        break;
      }
    }
    if (match != nullptr) {
      std::string json;
      client::write_connection_item(*match, json);
      // Built before the co_await: g++ 12 frees braced temporaries of a co_await expression twice.
      window::ConnectionWindow target{match->cid, std::move(json)};
      // What a new window's connect does first (a SQLite file's open, a MySQL or MariaDB server's
      // connection) is begun as it is built.
      std::function<void()> prepare = [config = match->config] {
        database::prepare_connect(app::async_executor(), window::window_connect_config(config));
      };
      auto opened = co_await window::open_database_window(app, std::move(target), false, false, std::move(prepare));
      if (!opened)
        std::fprintf(stderr, "Failed to open existing connection: %s\n", opened.error().c_str());
      else
        ++outcome.windows;
      continue;
    }
    auto fresh = new_file_connection(path);
    auto cid = client->insert_connection(fresh.name, fresh.config);
    if (!cid) {
      std::fprintf(stderr, "Failed to create new connection: %s\n", cid.error().display().c_str());
      continue;
    }
    outcome.created = true;
    // As above.
    std::function<void()> prepare = [config = fresh.config] {
      database::prepare_connect(app::async_executor(), window::window_connect_config(config));
    };
    std::string json;
    client::ConnectionItemResult item{*cid, fresh.name, std::move(fresh.config)};
    client::write_connection_item(item, json);
    // The same file named again later in this call opens this connection, not a second one.
    saved->push_back(item);
    window::ConnectionWindow target{*cid, std::move(json)};
    auto opened = co_await window::open_database_window(app, std::move(target), false, true, std::move(prepare));
    if (!opened)
      std::fprintf(stderr, "Failed to open new connection: %s\n", opened.error().c_str());
    else
      ++outcome.windows;
  }
  co_return outcome;
}

ArgsOutcome open_files_from_args(std::shared_ptr<platform::App> app, std::optional<std::string> working_dir,
                                 std::vector<std::string> args) {
  auto paths = app::collect_file_paths(args, std::move(working_dir));
  ArgsOutcome result{paths.size(), 0};
  if (paths.empty()) return result;
  auto client = app->states().get<client::Client>();
  if (!client) return result;
  auto done =
      boost::asio::co_spawn(app::async_executor(), open_file_connections(std::move(paths), client, app), boost::asio::use_future);
  // The caller's thread waits, but a window shell keeps serving the window work that the
  // task hands it meanwhile, as it comes: each hop of the task to the window's thread (building
  // the window among them) would otherwise wait out a slice of the wait.
  app->pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  auto outcome = done.get();
  if (!outcome) return result;  // the saved connections could not be listed: nothing to say
  result.windows = outcome->windows;
  if (outcome->created) core::spawn(app::async_executor(), refresh_connection_lists_later(app));
  return result;
}

}  // namespace tessalune::files

#include "app/database_commands.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "app/args.hpp"
#include "app/bind.hpp"
#include "app/runtime.hpp"
#include "batch-insert/lib.hpp"
#include "config/connection.hpp"
#include "core/transfer.hpp"
#include "database/commands.hpp"
#include "json/writer.hpp"

namespace tessalune::app {

using database::ConnectionStore;

namespace {

// The downloads that run, by window and target path, so that Cancel finds its own.
class KvDownloads {
 public:
  void insert(const std::string& label, const std::string& path, std::shared_ptr<core::TransferWatch> watch) {
    std::lock_guard lock(mutex_);
    running_[{label, path}] = std::move(watch);
  }
  void erase(const std::string& label, const std::string& path, const std::shared_ptr<core::TransferWatch>& watch) {
    std::lock_guard lock(mutex_);
    if (auto found = running_.find({label, path}); found != running_.end() && found->second == watch) running_.erase(found);
  }
  bool stop(const std::string& label, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = running_.find({label, path});
    if (found == running_.end()) return false;
    found->second->stop();
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<core::TransferWatch>> running_;
};

std::shared_ptr<KvDownloads> kv_downloads_state(platform::App& app) {
  app.states().manage(std::make_shared<KvDownloads>());
  return app.states().get<KvDownloads>();
}

// How often a running download tells its window how far it got.
constexpr auto download_progress_interval = std::chrono::milliseconds(250);

std::string download_progress_json(const std::string& path, const core::TransferWatch& watch) {
  std::string out = "{\"path\":";
  json::append_escaped(out, path);
  out += ",\"received\":" + std::to_string(watch.received()) + ",\"total\":";
  const auto total = watch.total();
  out += total ? std::to_string(*total) : "null";
  return out + "}";
}

// Emits the download's progress until `done` is set; a window that has gone misses them.
Task<void> forward_download_progress(std::shared_ptr<platform::App> app, std::string label, std::string path,
                                     std::shared_ptr<core::TransferWatch> watch, std::shared_ptr<std::atomic<bool>> done) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!done->load()) {
    (void)app->emit_to(label, "kv-download-progress", download_progress_json(path, *watch));
    timer.expires_after(download_progress_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// Emits a console line's upload progress until `done` is set, once the upload has a length.
Task<void> forward_console_progress(std::shared_ptr<platform::App> app, std::string label, std::string id,
                                    std::shared_ptr<core::TransferWatch> watch, std::shared_ptr<std::atomic<bool>> done) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!done->load()) {
    if (const auto total = watch->total()) {
      std::string payload = "{\"progress\":";
      json::append_escaped(payload, id);
      payload += ",\"sent\":" + std::to_string(watch->received()) + ",\"total\":" + std::to_string(*total) + "}";
      (void)app->emit_to(label, "kv-console-progress", payload);
    }
    timer.expires_after(download_progress_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace

void manage_connection_store(platform::StateRegistry& states) { states.manage(std::make_shared<ConnectionStore>()); }

void close_window_connection(platform::App& app, std::string label) {
  auto store = app.states().get<ConnectionStore>();
  if (!store) return;
  // Its running statement is cancelled on the server too (close_command).
  auto removed =
      boost::asio::co_spawn(async_executor(), database::close_command(*store, std::move(label)), boost::asio::use_future);
  if (!on_async_runtime()) removed.get();
}

namespace commands {

// The connection, SQL and key-value commands that hand their arguments to one engine call
// are bound in the command table (dispatch.cpp); the ones below also tell the window how far
// their transfer got.

Task<Answer> kv_download_content(Invocation in) {
  TS_STATE(store, ConnectionStore, "store");
  TS_ARG(ns, read_string_arg, "namespace");
  TS_ARG(key, read_arg<kvdb::Key>, "key");
  TS_ARG(path, read_string_arg, "path");
  // Only the file the user chose in the save dialog is written.
  if (auto granted = check_granted_path(in, "path", path); !granted) co_return failure_text(granted.error());
  auto downloads = kv_downloads_state(in.app());
  auto watch = std::make_shared<core::TransferWatch>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  downloads->insert(in.window_label(), path, watch);
  boost::asio::co_spawn(async_executor(), forward_download_progress(in.app_ptr(), in.window_label(), path, watch, done),
                        boost::asio::detached);
  auto answer =
      co_await database::kv_download_content_command(*store, in.window_label(), std::move(ns), std::move(key), path, watch);
  done->store(true);
  downloads->erase(in.window_label(), path, watch);
  co_return answer::Engine::of(std::move(answer));
}

Answer kv_cancel_download(Invocation& in) {
  auto path = read_string_arg(in, "path");
  if (!path) return failure_text(path.error());
  return Answer::json(kv_downloads_state(in.app())->stop(in.window_label(), *path) ? "true" : "false");
}

// With "progress" (the page's name for the line), an upload the line makes tells the window
// how far it got, as a download does: "kv-console-progress" {progress, sent, total}.
Task<Answer> kv_run_command(Invocation in) {
  TS_STATE(store, ConnectionStore, "store");
  TS_ARG(ns, read_string_arg, "namespace");
  TS_ARG(command, read_string_arg, "command");
  TS_ARG(readonly, read_bool_arg, "readonly");
  TS_ARG(progress, read_optional_string_arg, "progress");
  std::shared_ptr<core::TransferWatch> watch;
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (progress) {
    watch = std::make_shared<core::TransferWatch>();
    boost::asio::co_spawn(async_executor(), forward_console_progress(in.app_ptr(), in.window_label(), *progress, watch, done),
                          boost::asio::detached);
  }
  auto answer =
      co_await database::kv_run_command_command(*store, in.window_label(), std::move(ns), std::move(command), readonly, watch);
  done->store(true);
  co_return answer::Engine::of(std::move(answer));
}

}  // namespace commands
}  // namespace tessalune::app

#include "app/backup_commands.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "app/args.hpp"
#include "app/runtime.hpp"
#include "backup/lib.hpp"

namespace tessalune::app {

void BackupTasks::insert(std::uint32_t id, BackupTaskHandle handle) {
  std::optional<BackupTaskHandle> replaced;  // dropped after the lock
  std::lock_guard lock(mutex_);
  auto [it, added] = tasks_.try_emplace(id, std::move(handle));
  if (!added) {
    replaced = std::move(it->second);
    it->second = std::move(handle);
  }
}

std::optional<BackupTaskHandle> BackupTasks::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  BackupTaskHandle handle = std::move(it->second);
  tasks_.erase(it);
  return handle;
}

std::size_t BackupTasks::size() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::shared_ptr<BackupTasks> backup_tasks_state(platform::App& app) {
  // The state table's own lock makes two first calls end up with the one registered registry.
  app.states().manage(std::make_shared<BackupTasks>());
  return app.states().get<BackupTasks>();
}

namespace {

// Ids of started tasks: one counter for the process, wrapping after 4294967295.
std::atomic<std::uint32_t> next_task_id{0};

// How long the forwarder waits before its first event, so that the page, which learns the id
// from start_backup's answer, is listening before the first event goes out.
// The folder of the backup page's default output path.
constexpr std::string_view default_backup_folder = "~/Downloads";

constexpr auto forward_delay = std::chrono::milliseconds(300);

Result<backup::BackupConfig, std::string> read_backup_config_arg(const Invocation& in, std::string_view key) {
  return read_arg<backup::BackupConfig>(in, key);
}

Task<void> forward_backup_events(std::shared_ptr<platform::App> app, std::string label, std::uint32_t id,
                                 backup::ProgressQueue::Receiver events, std::shared_ptr<BackupTasks> tasks) {
  boost::asio::steady_timer delay(co_await boost::asio::this_coro::executor, forward_delay);
  co_await delay.async_wait(boost::asio::use_awaitable);
  const std::string name = "backup-task-" + std::to_string(id);
  while (auto event = co_await events.receive()) {
    // A window that has gone simply misses the event; the queue is still drained to its end.
    (void)app->emit_to(label, name, backup::event_json(*event));
  }
  (void)tasks->take(id);  // releases the SSH tunnel, if the task had one
}

}  // namespace

namespace commands {

Answer backup_command_preview(Invocation& in) {
  auto config = read_backup_config_arg(in, "config");
  if (!config) return failure_text(config.error());
  return json_text(backup::backup_command_preview(*config));
}

Task<Answer> start_backup(Invocation in) {
  TS_ARG(config, read_backup_config_arg, "config");
  TS_ARG(path, read_string_arg, "path");
  TS_ARG(replace, read_optional_arg<bool>, "replace");
  // The file goes below the folder the user chose with the folder button, or below Downloads,
  // where the default path puts it; checked before anything starts.
  const std::string output = backup::expand_output_path(path);
  auto granted = check_granted_path(in, "path", output, backup::expand_output_path(default_backup_folder));
  if (!granted) co_return failure_text(granted.error());
  auto resolved = co_await backup::resolve_backup_endpoint(std::move(config));
  if (!resolved) co_return failure_text(resolved.error());
  const backup::BackupConfig& c = resolved->config;
  backup::BackupCommand command{backup::backup_program(c), backup::build_backup_args(c), backup::backup_password_env(c),
                                std::holds_alternative<backup::RedisBackupConfig>(c), replace.value_or(false)};
  // A start that fails drops the tunnel's stop with `resolved`, which closes the tunnel.
  auto started = backup::start_backup_process(async_executor(), std::move(command), output);
  if (!started) co_return failure_text(started.error());
  auto tasks = backup_tasks_state(in.app());
  const std::uint32_t id = next_task_id.fetch_add(1);
  tasks->insert(id, BackupTaskHandle{std::move(started->cancel), std::move(resolved->stop)});
  boost::asio::co_spawn(async_executor(),
                        forward_backup_events(in.app_ptr(), in.window_label(), id, std::move(started->events), tasks),
                        boost::asio::detached);
  co_return Answer::json(std::to_string(id));
}

Task<Answer> cancel_backup(Invocation in) {
  TS_ARG(id, read_integer_arg, "id");
  auto tasks = backup_tasks_state(in.app());
  if (auto handle = tasks->take(id)) handle->cancel.cancel();
  co_return json_null();
}

}  // namespace commands

}  // namespace tessalune::app

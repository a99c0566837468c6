#pragma once
// The backup window's commands: the dump tool's command line as a preview, starting a backup
// task and cancelling one; and the registry of running tasks they share.
//
// A started task is registered under its id until its last progress event has been emitted to
// the window that started it (as "backup-task-{id}") or until it is cancelled; its entry holds
// the task's cancel side and, for a tunnelled backup, what keeps the SSH tunnel accepting.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/invocation.hpp"
#include "backup/process.hpp"
#include "proxy/lib.hpp"

namespace tessalune::app {

struct BackupTaskHandle {
  backup::CancelSender cancel;
  proxy::TunnelStop tunnel;  // empty without a tunnel; dropping the handle stops it
};

// Task id to handle. The lock is held for one insert or one removal only, never while a
// cancel is sent or an event emitted.
class BackupTasks {
 public:
  void insert(std::uint32_t id, BackupTaskHandle handle);
  std::optional<BackupTaskHandle> take(std::uint32_t id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint32_t, BackupTaskHandle> tasks_;
};

// The process's one registry, created and registered as shared state on first use.
std::shared_ptr<BackupTasks> backup_tasks_state(platform::App& app);

namespace commands {

Answer backup_command_preview(Invocation& in);
Task<Answer> start_backup(Invocation in);
Task<Answer> cancel_backup(Invocation in);

}  // namespace commands

}  // namespace tessalune::app

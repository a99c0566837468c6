#pragma once
// Values every window of the running program shares and that live only as long as the process.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessalune::lifecycle {

// Whether an application update is available, as the pages reported it: one byte, 0 = not
// reported yet, 1 = available, 2 = not available, read and written atomically without a lock.
class AppCheckUpdate {
 public:
  AppCheckUpdate() : value_(std::make_shared<std::atomic<std::uint8_t>>(0)) {}
  void set(bool available) { value_->store(available ? 1 : 2); }
  // Nothing until the pages reported.
  std::optional<bool> get() const {
    switch (value_->load()) {
      case 1: return true;
      case 2: return false;
      default: return std::nullopt;
    }
  }

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> value_;
};

// The search text of the connection list, shared by every copy.
class ConnectionsSearch {
 public:
  ConnectionsSearch() : cell_(std::make_shared<Cell>()) {}
  void set(std::string value) {
    std::lock_guard lock(cell_->mutex);
    cell_->text = std::move(value);
  }
  std::string get() const {
    std::lock_guard lock(cell_->mutex);
    return cell_->text;
  }

 private:
  struct Cell {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<Cell> cell_;
};

// Marker: a restart of the application is awaited. Registered once, never removed.
struct WaitAppRestart {};

}  // namespace tessalune::lifecycle

#pragma once
// Shared states found by type: each registered once and kept for the life of the process;
// every holder receives a shared reference. Look-ups and registrations are serialized.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tessalune::platform {

class StateRegistry {
 public:
  // Registers `value` unless a state of type T is already there; answers whether it was added.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The state of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tessalune::platform

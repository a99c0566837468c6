/*
 * Supplies the waiting loop that a shell gets when it doesn't override it, and the name check and
 * refusal texts for events and commands.
 */
#include "platform/app.hpp"

#include <chrono>
#include <thread>
#include "platform/command.hpp"

namespace tessalune::platform {

// Looks at `done` before the first pump, so a condition already met costs nothing; the sleep keeps
// an empty pump() from spinning.
void App::pump_until(const std::function<bool()>& done) {
  while (!done()) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool valid_event_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string invalid_event_name(std::string_view name) {
  return std::string(invalid_event_name_text) + " `" + std::string(name) + "`";
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace tessalune::platform

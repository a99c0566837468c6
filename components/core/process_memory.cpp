/*
 * Finds one field in a process's /proc status text, or restarts its peak; the public forms differ
 * only in the path part, a pid or "self".
 */
#include "core/process_memory.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessalune::core {
namespace {

long status_kib_of(const std::string& process, std::string_view field) {
  std::ifstream in("/proc/" + process + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must come right after the name, so "VmR" does not match "VmRSS:".
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      // strtol skips the blanks and stops before the unit.
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

void restart_peak_of(const std::string& process) { std::ofstream("/proc/" + process + "/clear_refs") << "5"; }

}  // namespace

long status_kib(pid_t pid, std::string_view field) { return status_kib_of(std::to_string(pid), field); }
long own_status_kib(std::string_view field) { return status_kib_of("self", field); }
void restart_peak(pid_t pid) { restart_peak_of(std::to_string(pid)); }
void restart_own_peak() { restart_peak_of("self"); }

}  // namespace tessalune::core

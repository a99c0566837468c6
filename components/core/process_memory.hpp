#pragma once
// The memory the kernel counts for a process (the fields of /proc/PID/status), for the
// benchmarks' and the real-window tests' memory figures.
#include <sys/types.h>

#include <string_view>

namespace tessalune::core {

// KiB of a field of the process's status ("VmRSS": resident now; "VmHWM": the peak resident
// size), 0 when the process is gone or the field is absent.
[[nodiscard]] long status_kib(pid_t pid, std::string_view field);
// The same of this process.
[[nodiscard]] long own_status_kib(std::string_view field);

// Starts the process's peak resident size (VmHWM) over from its present size. Where the kernel
// refuses, the peak stays the lifetime one: never lower than the truth.
void restart_peak(pid_t pid);
void restart_own_peak();

}  // namespace tessalune::core

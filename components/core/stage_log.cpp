/*
 * Writes one flushed line to standard error per mark, when the log is on.
 */
#include "core/stage_log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessalune::core {

bool stage_log_on() noexcept {
  static const bool on = std::getenv("TESSALUNE_BENCH") != nullptr;
  return on;
}

void stage_mark(std::string_view stage) noexcept {
  if (!stage_log_on()) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double ms = std::chrono::duration<double, std::milli>(now).count();
  // The view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "tessalune-stage %.*s %.3f\n", static_cast<int>(stage.size()), stage.data(), ms);
  std::fflush(stderr);
}

}  // namespace tessalune::core

#pragma once
// The time an engine exchange took, as the layer reports it: whole milliseconds of the steady
// clock since the stopwatch started, held at the largest 32-bit count (about 49 days) rather
// than wrapping round to a small one.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tessalune::core {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  [[nodiscard]] std::uint32_t elapsed_ms() const { return clamp_ms(std::chrono::steady_clock::now() - start_); }

  [[nodiscard]] static std::uint32_t clamp_ms(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<std::uint32_t>(std::clamp<std::chrono::milliseconds::rep>(ms, 0, UINT32_MAX));
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tessalune::core

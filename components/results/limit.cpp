#include "results/limit.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

namespace tessalune::results {
namespace {

std::atomic<std::uint64_t> configured{0};

}  // namespace

std::uint64_t default_answer_memory_limit() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4;
}

std::uint64_t answer_memory_limit() noexcept {
  const auto set = configured.load(std::memory_order_relaxed);
  return set != 0 ? set : default_answer_memory_limit();
}

void set_answer_memory_limit(std::uint64_t bytes) noexcept { configured.store(bytes, std::memory_order_relaxed); }

std::string answer_too_large(std::uint64_t limit) {
  const std::string amount =
      limit >= (std::uint64_t{1} << 20) && limit % (std::uint64_t{1} << 20) == 0 ? fmt::format("{} MiB", limit >> 20)
      : limit >= (std::uint64_t{1} << 20) ? fmt::format("{:.1f} MiB", static_cast<double>(limit) / (1 << 20))
                                          : fmt::format("{} bytes", limit);
  return fmt::format(
      "The result is larger than the answer memory limit of {} and was dropped; add a LIMIT to the query, or raise the "
      "limit in the settings.",
      amount);
}

}  // namespace tessalune::results

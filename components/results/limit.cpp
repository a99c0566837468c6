#include "results/limit.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace tessalune::results {
namespace {

std::atomic<std::uint64_t> overridden{0};
std::atomic<std::uint64_t> chosen{0};
// The bytes every share of the program's answer budget holds.
std::atomic<std::uint64_t> program_held{0};

}  // namespace

std::uint64_t default_answer_memory_limit() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4;
}

std::uint64_t answer_memory_limit() noexcept {
  if (const auto set = overridden.load(std::memory_order_relaxed); set != 0) return set;
  if (const auto set = chosen.load(std::memory_order_relaxed); set != 0) return set;
  return default_answer_memory_limit();
}

void set_answer_memory_limit(std::uint64_t bytes) noexcept { overridden.store(bytes, std::memory_order_relaxed); }
void set_answer_memory_limit_setting(std::uint64_t bytes) noexcept { chosen.store(bytes, std::memory_order_relaxed); }

std::uint64_t answer_memory_limit_of_setting(std::string_view json) noexcept {
  while (!json.empty() && (json.front() == ' ' || json.front() == '\t' || json.front() == '\n' || json.front() == '\r'))
    json.remove_prefix(1);
  while (!json.empty() && (json.back() == ' ' || json.back() == '\t' || json.back() == '\n' || json.back() == '\r'))
    json.remove_suffix(1);
  // A whole JSON number; a fraction of a MiB is rounded to whole bytes.
  double mib = 0;
  const auto* end = json.data() + json.size();
  auto [at, ec] = std::from_chars(json.data(), end, mib, std::chars_format::general);
  if (ec != std::errc() || at != end || json.empty() || json.front() == '+' || !std::isfinite(mib) || !(mib > 0)) return 0;
  // Anything past 2^44 MiB (16 EiB) is as good as no limit.
  if (mib >= static_cast<double>(std::uint64_t{1} << 44)) return ~std::uint64_t{0};
  const auto bytes = static_cast<std::uint64_t>(mib * static_cast<double>(1 << 20));
  return bytes == 0 ? 1 : bytes;
}

std::uint64_t answer_memory_held() noexcept { return program_held.load(std::memory_order_relaxed); }

bool AnswerBudget::take(std::uint64_t bytes) noexcept {
  limit_ = answer_memory_limit();
  held_ += bytes;
  const auto before = program_held.fetch_add(bytes, std::memory_order_relaxed);
  return before + bytes >= before && before + bytes <= limit_;
}

void AnswerBudget::add(std::uint64_t bytes) noexcept {
  held_ += bytes;
  program_held.fetch_add(bytes, std::memory_order_relaxed);
}

void AnswerBudget::release(std::uint64_t bytes) noexcept {
  bytes = std::min(bytes, held_);
  held_ -= bytes;
  if (bytes != 0) program_held.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t AnswerBudget::room() const noexcept {
  const auto held = answer_memory_held();
  const auto cap = answer_memory_limit();
  return held >= cap ? 0 : cap - held;
}

std::string memory_amount(std::uint64_t bytes) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  if (bytes >= mib && bytes % mib == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= mib) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / mib);
  return fmt::format("{} bytes", bytes);
}

std::string answer_too_large(std::uint64_t limit) {
  return fmt::format(
      "The result is larger than the answer memory limit of {} and was dropped; add a LIMIT to the query, or raise the "
      "limit in the settings.",
      memory_amount(limit));
}

}  // namespace tessalune::results

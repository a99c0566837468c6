#include "results/limit.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace tessalune::results {
namespace {

std::atomic<std::uint64_t> overridden{0};
std::atomic<std::uint64_t> chosen{0};
// The bytes every share of the program's answer budget holds.
std::atomic<std::uint64_t> program_held{0};
std::atomic<bool> trim_pending{false};
std::atomic<std::uint64_t> refusals{0};
std::atomic<std::uint64_t> trims{0};

// Hands the process's free memory back to the system once the refused result has been let go
// of, once for any number of refusals meanwhile. Letting go of a gigabyte of cells takes a while,
// so the allocator's bytes in use are watched until they settle (or `trim_settle_limit` passed).
// A thread of its own: the refusing client's run time may be gone by then, and this happens
// only after a large refusal.
void trim_soon() noexcept {
  if (trim_pending.exchange(true)) return;
  try {
    std::thread([] {
      constexpr std::size_t settled = std::size_t{1} << 20;  // change between looks still called settled
      constexpr auto look = std::chrono::milliseconds(trim_delay_ms);
      constexpr int looks = 50;  // 10 s of watching at most
      std::size_t in_use = ::mallinfo2().uordblks;
      for (int i = 0; i < looks; ++i) {
        std::this_thread::sleep_for(look);
        const std::size_t now = ::mallinfo2().uordblks;
        const std::size_t change = now > in_use ? now - in_use : in_use - now;
        in_use = now;
        if (change < settled) break;
      }
      trim_pending.store(false);
      ::malloc_trim(0);
      trims.fetch_add(1);
    }).detach();
  } catch (...) {
    trim_pending.store(false);  // no thread to be had: the memory stays kept, nothing worse
  }
}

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
  // Asked for at every row an answer grows by, and counting the machine's pages is a system call
  // each time: the machine's memory is counted once.
  static const std::uint64_t machine_share = default_answer_memory_limit();
  return machine_share;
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

std::uint64_t memory_trims() noexcept { return trims.load(); }

bool AnswerBudget::take(std::uint64_t bytes) noexcept {
  limit_ = answer_memory_limit();
  if (held_ == 0) epoch_ = refusals.load(std::memory_order_relaxed);
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  const auto before = program_held.fetch_add(bytes, std::memory_order_relaxed);
  return before + bytes >= before && before + bytes <= limit_;
}

void AnswerBudget::add(std::uint64_t bytes) noexcept {
  if (held_ == 0) epoch_ = refusals.load(std::memory_order_relaxed);
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  program_held.fetch_add(bytes, std::memory_order_relaxed);
}

std::string AnswerBudget::failure() const {
  refusals.fetch_add(1, std::memory_order_relaxed);
  return answer_too_large(limit());
}

void AnswerBudget::release(std::uint64_t bytes) noexcept {
  bytes = std::min(bytes, held_);
  held_ -= bytes;
  if (bytes != 0) program_held.fetch_sub(bytes, std::memory_order_relaxed);
  if (held_ == 0 && peak_ != 0) {
    if (peak_ >= trim_after_refusal && refusals.load(std::memory_order_relaxed) != epoch_) trim_soon();
    peak_ = 0;
  }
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

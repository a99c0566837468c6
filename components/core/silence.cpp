/*
 * Holds the process-wide choice in one atomic count of milliseconds where 0 stands for the
 * default, so a reader needs neither a lock nor a second flag.
 */
#include "core/silence.hpp"

#include <atomic>
#include <charconv>
#include <cstdint>

namespace tessalune::core {
namespace {

std::atomic<std::int64_t> chosen_ms{0};

// The most minutes the setting takes: a week.
constexpr std::int64_t max_minutes = 7 * 24 * 60;

}  // namespace

std::chrono::milliseconds server_silence_limit() noexcept {
  const auto chosen = chosen_ms.load(std::memory_order_relaxed);
  return chosen > 0 ? std::chrono::milliseconds(chosen) : default_server_silence_limit;
}

void set_server_silence_limit_setting(std::chrono::milliseconds limit) noexcept {
  chosen_ms.store(limit.count() > 0 ? limit.count() : 0, std::memory_order_relaxed);
}

std::chrono::milliseconds server_silence_limit_of_setting(std::string_view json) noexcept {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!json.empty() && blank(json.front())) json.remove_prefix(1);
  while (!json.empty() && blank(json.back())) json.remove_suffix(1);
  std::int64_t minutes = 0;
  const auto* end = json.data() + json.size();
  // from_chars stops at the first character it cannot use, so "90x" and "1.5" leave `at` short of
  // `end` and give zero.
  auto [at, ec] = std::from_chars(json.data(), end, minutes);
  // The range test comes before the conversion: at most 10080 minutes, 604800000 ms, goes on.
  if (json.empty() || ec != std::errc() || at != end || minutes < 1 || minutes > max_minutes) return std::chrono::milliseconds(0);
  return std::chrono::minutes(minutes);
}

}  // namespace tessalune::core

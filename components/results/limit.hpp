#pragma once
// The answer memory limit: the most bytes one whole result may hold while an engine client
// collects it. A cross join of two large tables would otherwise grow until the kernel ends the
// program and every window with it; past the limit the result is dropped and its answer fails
// with answer_too_large's text. One value for the process: the settings window's choice (read at
// start and whenever it is saved), unless the environment or a test overrides it.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessalune::results {

// A quarter of the machine's physical memory (1 GiB where the machine does not say).
[[nodiscard]] std::uint64_t default_answer_memory_limit() noexcept;

// The override when set, else the setting when set, else the default.
[[nodiscard]] std::uint64_t answer_memory_limit() noexcept;
// The override (TESSALUNE_ANSWER_MEMORY_LIMIT_MIB, tests); 0 removes it.
void set_answer_memory_limit(std::uint64_t bytes) noexcept;
// The settings' choice; 0 is "automatic" (the default).
void set_answer_memory_limit_setting(std::uint64_t bytes) noexcept;

// The settings' key of the limit, stored under the empty connection id as a JSON number of MiB
// (absent or null: automatic).
inline constexpr const char* answer_memory_limit_key = "answer-memory-limit-mib";
// The bytes of a stored value of that key: a positive number of MiB; 0 (automatic) for null, an
// absent value and anything that is not such a number.
[[nodiscard]] std::uint64_t answer_memory_limit_of_setting(std::string_view json) noexcept;

// A limit as the texts name it: "512 MiB", "1.5 MiB", "1000 bytes".
[[nodiscard]] std::string memory_amount(std::uint64_t bytes);

// "The result is larger than the answer memory limit of 512 MiB and was dropped; add a LIMIT to
// the query, or raise the limit in the settings."
[[nodiscard]] std::string answer_too_large(std::uint64_t limit);

// Counts the bytes a client collects for one result against the limit read when it starts.
class AnswerBudget {
 public:
  AnswerBudget() noexcept : limit_(answer_memory_limit()) {}
  // False once the bytes so far pass the limit.
  bool take(std::uint64_t bytes) noexcept {
    held_ += bytes;
    return held_ <= limit_;
  }
  [[nodiscard]] std::uint64_t limit() const noexcept { return limit_; }
  [[nodiscard]] std::string failure() const { return answer_too_large(limit_); }

 private:
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
};

}  // namespace tessalune::results

#pragma once
// The answer memory limit: the most bytes the results of the whole program may hold at once,
// all windows together, while engine clients collect them and until they are dropped. A cross
// join of two large tables would otherwise grow until the kernel ends the program and every
// window with it, and eight windows each below a per-result limit would do the same; past the
// limit the result that asks for more is dropped and its answer fails with answer_too_large's
// text. One value for the process: the settings window's choice (read at start and whenever it
// is saved), unless the environment or a test overrides it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

// The bytes all results of the program hold right now (every AnswerBudget's share).
[[nodiscard]] std::uint64_t answer_memory_held() noexcept;

// A share at least this large, held while a result was refused, hands the memory of its result
// back to the system once it is gone. A result read as many small pieces (cells, rows, values) leaves its memory free
// but kept inside the process: after a refusal near a gigabyte limit the process stayed at
// that size for good.
inline constexpr std::uint64_t trim_after_refusal = std::uint64_t{32} << 20;
// How often the allocator is looked at after such a refusal: the memory is handed back once
// the bytes it has in use stopped falling (the refused client has let go of what it read).
inline constexpr unsigned trim_delay_ms = 200;
// How many times free memory was handed back so far (for tests).
[[nodiscard]] std::uint64_t memory_trims() noexcept;

// One result's share of the program's answer budget: the bytes a client collects for it are
// counted against the limit together with every other result held at the time, and given
// back when the share is released or destroyed. Move-only; a moved-from share holds nothing.
class AnswerBudget {
 public:
  AnswerBudget() noexcept = default;
  AnswerBudget(const AnswerBudget&) = delete;
  AnswerBudget& operator=(const AnswerBudget&) = delete;
  AnswerBudget(AnswerBudget&& other) noexcept
      : held_(std::exchange(other.held_, 0)),
        limit_(std::exchange(other.limit_, 0)),
        peak_(std::exchange(other.peak_, 0)),
        epoch_(other.epoch_) {}
  AnswerBudget& operator=(AnswerBudget&& other) noexcept {
    if (this != &other) {
      release_all();
      held_ = std::exchange(other.held_, 0);
      limit_ = std::exchange(other.limit_, 0);
      peak_ = std::exchange(other.peak_, 0);
      epoch_ = other.epoch_;
    }
    return *this;
  }
  ~AnswerBudget() { release_all(); }

  // Counts `bytes` more; false once the program's results together pass the limit. The bytes
  // stay counted either way, until released: a refused result is about to be dropped.
  bool take(std::uint64_t bytes) noexcept;
  // Counts `bytes` more without asking: a copy of what is already held, which cannot fail.
  void add(std::uint64_t bytes) noexcept;
  // Gives back up to `bytes` of the share. A share that held `trim_after_refusal` bytes or more
  // while a result was refused (its own or one whose share it held up), given back whole, has
  // the process's free memory handed back to the system soon after.
  void release(std::uint64_t bytes) noexcept;
  void release_all() noexcept { release(held_); }

  [[nodiscard]] std::uint64_t held() const noexcept { return held_; }
  // The bytes the program may still take before the limit (0 once it is reached).
  [[nodiscard]] std::uint64_t room() const noexcept;
  // The limit of the last take (the current one before any).
  [[nodiscard]] std::uint64_t limit() const noexcept { return limit_ != 0 ? limit_ : answer_memory_limit(); }
  // The refusal's text; counts the refusal (see release).
  [[nodiscard]] std::string failure() const;

 private:
  std::uint64_t held_ = 0;
  std::uint64_t limit_ = 0;
  std::uint64_t peak_ = 0;   // the most the share held since it last held nothing
  std::uint64_t epoch_ = 0;  // the program's count of refusals when it began to hold
};

}  // namespace tessalune::results

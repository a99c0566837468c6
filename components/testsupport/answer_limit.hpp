#pragma once
// A test's own answer memory limit, for as long as the object lives: the limit the tests ran
// with comes back when the case ends, also when one of its checks fails half-way (every later
// case of a one-process binary would otherwise run under it). Guards nest; each gives back the
// limit of the one around it. Header-only, for any test that links the results component.
#include <cstdint>

#include "results/limit.hpp"

namespace tessalune::testsupport {

class AnswerLimit {
 public:
  explicit AnswerLimit(std::uint64_t bytes) : previous_(current()) {
    current() = bytes;
    results::set_answer_memory_limit(bytes);
  }
  ~AnswerLimit() { end(); }
  // Gives the limit back before the case ends (once; the end of the object then does nothing).
  void end() {
    if (ended_) return;
    ended_ = true;
    current() = previous_;
    results::set_answer_memory_limit(previous_);
  }
  AnswerLimit(const AnswerLimit&) = delete;
  AnswerLimit& operator=(const AnswerLimit&) = delete;

 private:
  // The override the innermost living guard set; 0 (none) outside every guard, as tests start.
  static std::uint64_t& current() {
    static std::uint64_t set = 0;
    return set;
  }
  std::uint64_t previous_;
  bool ended_ = false;
};

}  // namespace tessalune::testsupport

#pragma once
// What the real-window tests wait for and how their steps fail: a window shown or gone, one
// whose detail holds some words, and STEP, which ends a test step with the call that failed.
#include <string>

#include "core/result.hpp"
#include "testsupport/window_run.hpp"

namespace tessalune::testsupport::window_steps {

using Seen = WindowProgram::Seen;
using Step = tessalune::Result<void, std::string>;

inline const auto shown = [](const Seen& s) { return s.shown; };
inline const auto gone = [](const Seen& s) { return !s.shown; };
inline const auto saying = [](std::string words) {
  return [words](const Seen& s) { return s.shown && s.detail.find(words) != std::string::npos; };
};

}  // namespace tessalune::testsupport::window_steps

#define STEP(expr)                                                                                                            \
  do {                                                                                                                        \
    if (auto step_result = (expr); !step_result) return tessalune::Unexpected(std::string(#expr ": ") + step_result.error()); \
  } while (0)

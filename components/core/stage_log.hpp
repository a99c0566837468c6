#pragma once
// Stage times of an answer on its way from Run to the rows on screen, for the benchmark that
// follows one answer through the program, the web process and the page. Off unless the
// program runs with TESSALUNE_BENCH set; then each mark is one line on standard error:
//
//   tessalune-stage {stage} {milliseconds since the Unix epoch, to the microsecond}
//
// The wall clock is the one the page's marks use too, so that the lines of both processes fall
// on one time line. A mark costs one load of a flag when the log is off.
#include <string_view>

namespace tessalune::core {

bool stage_log_on() noexcept;
void stage_mark(std::string_view stage) noexcept;

}  // namespace tessalune::core

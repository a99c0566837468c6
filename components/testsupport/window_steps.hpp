#pragma once
// What the real-window tests wait for and how their steps fail: a window shown or gone, one
// whose detail holds some words, the steps several tests take, and STEP, which ends a test step with the call that failed.
#include <chrono>
#include <string>

#include "core/result.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace tessalune::testsupport::window_steps {

using Seen = WindowProgram::Seen;
using Step = tessalune::Result<void, std::string>;

inline const auto shown = [](const Seen& s) { return s.shown; };
inline const auto gone = [](const Seen& s) { return !s.shown; };
inline const auto saying = [](std::string words) {
  return [words](const Seen& s) { return s.shown && s.detail.find(words) != std::string::npos; };
};

// Opens the cell viewer of the grid's first row (its first column after the row numbers) and
// types `typed` at the end of its text, until the viewer's detail shows `text` (the watch names
// "grid", "viewer" and "typing" are the test's own).
inline Step type_into_first_cell(WindowProgram& w, const std::string& typed, const std::string& text) {
  // The first row's name: past the row numbers (56 pixels), below the header (32).
  auto grid = w.wait_seen("grid", 0, shown);
  if (!grid) return tessalune::Unexpected("the table's grid: " + grid.error());
  auto [cx, cy] = w.on_screen(grid->left + 56 + 30, grid->top + 32 + 16);
  w.input().double_click(cx, cy);
  auto viewer = w.wait_seen("viewer", 0, shown);
  if (!viewer) return tessalune::Unexpected("the cell viewer: " + viewer.error());
  // A click below the text puts the caret after it; the keys go there once it has the focus.
  auto [vx, vy] = viewer->centre(w);
  w.input().click(vx, vy);
  if (auto f = w.wait_seen("typing", 0, shown); !f)
    return tessalune::Unexpected("the viewer's text never took the focus: " + f.error());
  w.input().type(typed);
  const std::string shown_text = "\"text\":\"" + text + "\"";
  auto seen = w.wait_seen("viewer", 0, [&](const Seen& s) { return s.shown && s.detail.find(shown_text) != std::string::npos; });
  if (!seen) return tessalune::Unexpected("typing into the viewer: " + seen.error());
  return {};
}

// The footer's Export and then the popover's Export clicked (the watch names "export" and "go"
// are the test's own), and the save dialog that opens given `target` in its name field, with
// Return still to press. The keys go to the dialog once it is mapped and has the X focus: GTK
// reads its focus change before the keys that follow it.
inline Step export_to_dialog(WindowProgram& w, const std::string& target) {
  auto button = w.wait_seen("export", 0, shown);
  if (!button) return tessalune::Unexpected("the footer's Export: " + button.error());
  auto [bx, by] = button->centre(w);
  w.input().click(bx, by);
  auto go = w.wait_seen("go", 0, shown);
  if (!go) return tessalune::Unexpected("the popover's Export: " + go.error());
  auto [gx, gy] = go->centre(w);
  w.input().click(gx, gy);
  using namespace std::chrono_literals;
  if (!eventually([&] { return w.input().focus_dialog_of(w.pid()).has_value(); }, 30s))
    return tessalune::Unexpected<std::string>("no save dialog");
  if (auto r = w.input().press("ctrl+a"); !r) return r;
  w.input().type(target);
  return {};
}

}  // namespace tessalune::testsupport::window_steps

#define STEP(expr)                                                                                                            \
  do {                                                                                                                        \
    if (auto step_result = (expr); !step_result) return tessalune::Unexpected(std::string(#expr ": ") + step_result.error()); \
  } while (0)

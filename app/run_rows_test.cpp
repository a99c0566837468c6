// Large answers in the real window, under a private X server, driven as a user drives it: the
// program is started on a SQLite file, `SELECT * FROM t` is typed into its query tab and
// Ctrl+Enter pressed through the X server, and the page reports what it drew (the stage marks
// of bench/window, testsupport/window_run.hpp).
//
// - A 200,000-row answer arrives whole and right: the footer's row count, the first, second and
//   last rows as the grid reads them, and the run button back at Run. Both ways an answer
//   takes are checked: shared memory through the web process extension, and the tessalune:
//   scheme alone; over shared memory the answer is read as its pieces arrive. The web process's
//   garbage collector marks with one helper thread.
// - At a million rows, Ctrl+End in the grid shows the last row with the focus on its last cell
//   (the grid once did nothing on it and left the view at the first row).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace {

namespace ts = tessalune::testsupport;

constexpr int rows = 200'000;

struct Carry {
  const char* name;
  bool scheme_only;
};

void PrintTo(const Carry& c, std::ostream* os) { *os << c.name; }

class RunRows : public testing::TestWithParam<Carry> {};

TEST_P(RunRows, ArrivesWholeAndRight) {
  ts::TempDir dir("run-rows-test");
  auto file = dir / "t.db";
  // Texts past 255 bytes and non-ASCII ones, nulls, reals and integers beyond 32 bits.
  auto made = ts::run_command({{"sqlite3", file.string(),
                                "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, big INTEGER, note TEXT);"
                                "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
                                    std::to_string(rows) +
                                    ") INSERT INTO t SELECT i, 'näme ' || i, i * 0.5, i * 10000000000, "
                                    "CASE WHEN i % 2 = 0 THEN NULL ELSE printf('%.300c', 'x') || i END FROM g;"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, "SELECT * FROM t"};
  if (GetParam().scheme_only) options.env.push_back({"TESSALUNE_SCHEME_ONLY", "1"});
  // The web process's garbage collector, once the answer is in: how many helper threads it marks
  // with, and the setting they come from.
  long helpers = -1;
  std::optional<std::string> markers;
  auto run = ts::run_in_window(*display, options, [&](ts::WindowProgram& w) -> tessalune::Result<void, std::string> {
    auto web = ts::web_process(w.pid());
    if (!web) return tessalune::Unexpected<std::string>("no web process");
    const auto proc = std::filesystem::path("/proc") / std::to_string(*web);
    const std::string environ = ts::read_file(proc / "environ");
    for (std::size_t at = 0; at < environ.size();) {
      const auto end = std::min(environ.find('\0', at), environ.size());
      const std::string_view entry(environ.data() + at, end - at);
      if (entry.starts_with("JSC_numberOfGCMarkers=")) markers = std::string(entry.substr(entry.find('=') + 1));
      at = end + 1;
    }
    helpers = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc / "task", ec))
      if (ts::read_file(task.path() / "comm").starts_with("HeapHelper")) ++helpers;
    return {};
  });
  ASSERT_TRUE(run) << run.error();
  // One helper beside the page's thread, however many cores: the collection a large answer
  // starts stops the page's thread until every helper has had a core, which on a busy machine
  // held a frame for 50-60 ms.
  EXPECT_EQ(markers, std::optional<std::string>("2"));
  EXPECT_GE(helpers, 0);
  EXPECT_LE(helpers, 1);
  const auto& drawn = run->stages.at("drawn").detail;
  EXPECT_NE(drawn.find(R"("rows":200000)"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(R"("footer":"200000 rows")"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(R"("run":"Run)"), std::string::npos) << drawn;
  const std::string long_note = std::string(300, 'x');
  EXPECT_NE(drawn.find(R"([0,["1","näme 1","0.5","10000000000",")" + long_note + R"(1"]])"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(R"([1,["2","näme 2","1","20000000000","null"]])"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(R"([199999,["200000","näme 200000","100000","2000000000000000","null"]])"), std::string::npos) << drawn;
  // The way it came: shared memory marks the web process's reading of the memory file, and the
  // rows drawn are the ones the page's worker read while the pieces arrived.
  EXPECT_EQ(run->stages.contains("mapped"), !GetParam().scheme_only);
  EXPECT_EQ(run->stages.contains("ahead"), !GetParam().scheme_only);
}

INSTANTIATE_TEST_SUITE_P(Carries, RunRows, testing::Values(Carry{"shared", false}, Carry{"scheme", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid's last draw as its marks say it: first and last row drawn, the focused cell.
struct Drawn {
  long first = -1, last = -1, row = -1, col = -1;
};
Drawn drawn_of(const std::string& detail) {
  Drawn d;
  std::sscanf(detail.c_str(), "%ld %ld %ld %ld", &d.first, &d.last, &d.row, &d.col);
  return d;
}

TEST(GridKeysInWindow, CtrlEndShowsTheLastRowOfAMillion) {
  constexpr long million = 1'000'000;
  ts::TempDir dir("grid-keys-test");
  auto file = dir / "t.db";
  auto made = ts::run_command({{"sqlite3", file.string(),
                                "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, day TEXT, note TEXT);"
                                "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 1000000) "
                                "INSERT INTO t SELECT i, printf('name %015d', i), i * 0.25, "
                                "date('2000-01-01', '+' || (i % 10000) || ' days'), printf('note %035d', i) FROM g;"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, "SELECT * FROM t"};
  auto run = ts::run_in_window(*display, options, [&](ts::WindowProgram& w) -> tessalune::Result<void, std::string> {
    // The grid's box from the drawn mark: [left, top, width, height] in the window.
    auto detail = w.wait_mark("drawn", 0, [](const std::string&) { return true; });
    if (!detail) return tessalune::Unexpected(detail.error());
    double left = 0, top = 0;
    auto at = detail->find("\"grid\":[");
    if (at == std::string::npos || std::sscanf(detail->c_str() + at + 8, "%lf,%lf", &left, &top) != 2) {
      return tessalune::Unexpected("no grid in " + *detail);
    }
    // A click on the first row's first cell (past the row numbers), then Ctrl+End.
    auto [x, y] = w.on_screen(left + 120, top + 32 + 16);
    const double clicked = ts::epoch_ms();
    w.input().click(x, y);
    auto focused = w.wait_mark("grid", clicked, [](const std::string& d) { return drawn_of(d).row == 0; });
    if (!focused) return tessalune::Unexpected("the click: " + focused.error());
    const double pressed = ts::epoch_ms();
    if (auto r = w.input().press("ctrl+End"); !r) return r;
    auto end = w.wait_mark("grid", pressed, [&](const std::string& d) { return drawn_of(d).row == million - 1; });
    if (!end) return tessalune::Unexpected("Ctrl+End: " + end.error());
    const auto shown = drawn_of(*end);
    EXPECT_EQ(shown.last, million - 1) << *end;
    EXPECT_EQ(shown.col, 4) << *end;
    EXPECT_GT(shown.last, shown.first) << "rows above the last drawn too: " << *end;
    return {};
  });
  ASSERT_TRUE(run) << run.error();
  EXPECT_NE(run->stages.at("drawn").detail.find(R"("footer":"1000000 rows")"), std::string::npos);
}

}  // namespace

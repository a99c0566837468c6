// A result exported to CSV in the real window, under a private X server, driven as a user drives
// it: `SELECT * FROM t` run in the query tab, the footer's Export and then the popover's Export
// clicked, the save dialog answered with a path and Return. The window hands the file's pieces
// to the program as bytes, several pieces to a call while a call is on its way; the file must
// hold every row once, in order, with exactly the bytes of the CSV form: texts quoted where they
// hold a comma, a quote or a line break, non-ASCII texts, NULL as an empty field, whole REALs as
// integers and the others in their fewest digits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"
#include "testsupport/window_steps.hpp"

namespace {

namespace ts = tessalune::testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int rows = 150'000;  // many pieces of the page's, and more than one call

// The CSV the export must write for row i of the table below.
std::string expected_row(int i) {
  std::string amount;
  switch (i % 4) {
    case 0: amount = std::to_string(i / 4); break;
    case 1: amount = std::to_string(i / 4) + ".25"; break;
    case 2: amount = std::to_string(i / 4) + ".5"; break;
    default: amount = std::to_string(i / 4) + ".75"; break;
  }
  const std::string note = i % 3 == 0 ? "" : "\"a,\"\"b\"\" " + std::to_string(i) + "\"";
  return std::to_string(i) + ",näme " + std::to_string(i) + "," + amount + "," + note + ",x" + std::to_string(i * 7);
}

TEST(ExportWindow, CsvFileHoldsEveryRowsBytes) {
  ts::TempDir dir("export-window-test");
  const auto file = dir / "t.db";
  auto made = ts::run_command({{"sqlite3", file.string(),
                                "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, note TEXT, tail TEXT);"
                                "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
                                    std::to_string(rows) +
                                    ") INSERT INTO t SELECT i, 'näme ' || i, i * 0.25, CASE WHEN i % 3 = 0 THEN NULL ELSE "
                                    "'a,\"b\" ' || i END, 'x' || (i * 7) FROM g;"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  const fs::path target = dir / "out.csv";
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, "SELECT * FROM t",
                               R"({"watch":{"export":".grid-footer .btn.ghost","go":".export-popover .btn.primary",)"
                               R"("popover":".export-popover"}})"};
  auto run = ts::run_in_window(*display, options, [&](ts::WindowProgram& w) -> tessalune::Result<void, std::string> {
    STEP(ts::window_steps::export_to_dialog(w, target.string()));
    if (auto r = w.input().press("Return"); !r) return tessalune::Unexpected(r.error());
    // The file is at its path only once the last piece is in: the popover closes after that.
    auto closed = w.wait_seen(
        "popover", 0, [](const ts::WindowProgram::Seen& s) { return !s.shown; }, 60s);
    if (!closed) return tessalune::Unexpected("the popover stayed: " + closed.error());
    return {};
  });
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(fs::exists(target));
  std::ifstream in(target, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::string want = "id,name,amount,note,tail";
  for (int i = 1; i <= rows; ++i) want += "\n" + expected_row(i);
  const std::string text = got.str();
  // Where the two first differ, rather than two files of 7 MB.
  if (text != want) {
    std::size_t at = 0;
    while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
    const std::size_t from = at < 80 ? 0 : at - 80;
    FAIL() << text.size() << " bytes, not " << want.size() << "; they differ at byte " << at << ": got\n"
           << text.substr(from, 200) << "\nwant\n"
           << want.substr(from, 200);
  }
  // Nothing is left beside the file: the part file was renamed over the path.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2) << "t.db and out.csv only";
}

}  // namespace

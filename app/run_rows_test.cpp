// A 200,000-row answer in the real window, under a private X server: the program opens a SQLite
// file, runs `SELECT * FROM t` in a query tab, and the page reports what it drew (the stage
// marks of bench/window, testsupport/window_run.hpp): the footer's row count, the first, second
// and last rows as the grid reads them, and the run button back at Run. Both ways an answer
// takes are checked: shared memory through the web process extension, and the tessalune:
// scheme alone; over shared memory the answer is read as its pieces arrive.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
  ts::WindowRunOptions options{TESSALUNE_PROGRAM, file, R"({"sql":"SELECT * FROM t"})"};
  if (GetParam().scheme_only) options.env.push_back({"TESSALUNE_SCHEME_ONLY", "1"});
  auto run = ts::run_in_window(*display, options);
  ASSERT_TRUE(run) << run.error();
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

}  // namespace

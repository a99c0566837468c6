// The key detail of a Redis window as a user drives it, under a private X server: the program is
// started on a SQLite file, its window's setup connects it to a real Redis, and it is driven by
// pointer and key events through the X server (XTest), the page telling what it shows by its
// "seen" marks (testsupport/window_run.hpp).
//
// - A 20 MB string opens with its first piece drawn and the window answering: Ctrl+P opens the
//   quick search while the value is shown, and "Show more" draws the next piece. (The whole
//   value once went into one element, and the web process laid it out for about 40 s, the window
//   answering nothing meanwhile.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"
#include "testsupport/window_steps.hpp"

namespace {

namespace ts = tessalune::testsupport;
using namespace std::chrono_literals;
using namespace tessalune::testsupport::window_steps;

TEST(KeyDetailInX, ATwentyMegabyteValueShowsItsFirstPieceAndTheWindowAnswers) {
  auto redis = ts::RedisServer::start();
  ASSERT_TRUE(redis) << redis.error();
  // 20 MiB in one line: no line break for the layout to stop at.
  auto set = redis->cli({"EVAL", "redis.call('SET', KEYS[1], string.rep('abcdefghij', 2097152)) return 1", "1", "big"});
  ASSERT_EQ(set.exit_code, 0) << set.output;
  ts::TempDir dir("kv-window-test");
  auto file = dir / "start.db";
  auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(x);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, ""};
  options.bench_json = R"({"config":{"type":"Redis","options":{"host":"127.0.0.1","port":)" + std::to_string(redis->port()) +
                       R"(,"username":null,"password":null,"readonly":false,)"
                       R"("tls":{"enabled":false,"insecure":false,"config":{"cert":null,"key":null,"ca":null}},"proxy":null}},)"
                       R"("watch":{"first":".kv-row[data-row=\"0\"] .kv-row-name",)"
                       R"("cut":".db-tab-body:not([hidden]) [data-testid=\"key-detail\"] [data-testid=\"text-cut\"] span",)"
                       R"("more":".db-tab-body:not([hidden]) [data-testid=\"key-detail\"] [data-testid=\"text-more\"]",)"
                       R"("quick":"[data-testid=\"quick-search\"]"}})";
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    auto first = w.wait_seen("first", 0, saying("\"text\":\"big\""));
    if (!first) return tessalune::Unexpected("the key list: " + first.error());
    auto [fx, fy] = first->centre(w);
    const double clicked = ts::epoch_ms();
    w.input().click(fx, fy);
    // Twenty megabytes read and handed to the page: on a machine running the whole suite beside it
    // this took more than the usual 30 s once, so the wait is three times that.
    auto cut = w.wait_seen("cut", clicked, saying("The first 100,000 of 20,971,520 characters"), 90s);
    if (!cut) return tessalune::Unexpected("the value's first piece: " + cut.error());

    // The window answers while the value is shown: Ctrl+P opens the quick search, Escape closes it.
    const double searching = ts::epoch_ms();
    STEP(w.input().press("ctrl+p"));
    if (auto q = w.wait_seen("quick", searching, shown, 10s); !q)
      return tessalune::Unexpected("Ctrl+P while the value shows: " + q.error());
    STEP(w.input().press("Escape"));
    if (auto q = w.wait_seen("quick", searching, gone, 10s); !q) return tessalune::Unexpected("Escape: " + q.error());

    // "Show more" draws the next piece, and the window still answers.
    auto more = w.wait_seen("more", 0, shown);
    if (!more) return tessalune::Unexpected("the Show more button: " + more.error());
    auto [mx, my] = more->centre(w);
    const double pressed = ts::epoch_ms();
    w.input().click(mx, my);
    if (auto c = w.wait_seen("cut", pressed, saying("The first 200,000 of 20,971,520 characters"), 10s); !c)
      return tessalune::Unexpected("Show more: " + c.error());
    const double again = ts::epoch_ms();
    STEP(w.input().press("ctrl+p"));
    if (auto q = w.wait_seen("quick", again, shown, 10s); !q)
      return tessalune::Unexpected("Ctrl+P after Show more: " + q.error());
    return {};
  });
  ASSERT_TRUE(session) << session.error();
}

}  // namespace

// The database window as a user drives it, under a private X server: the program is started on a
// SQLite file and driven by key and pointer events through the X server (XTest), the page
// telling what it shows by its "seen" marks (testsupport/window_run.hpp).
//
// - A grid edit not committed keeps the window when the window manager asks it to close: the
//   page asks about the edit; Cancel keeps window and edit, and a second close with Discard lets
//   the window go with the stored row as it was. (The window once closed at once, the edit lost.)
// - Escape, and Ctrl+., stop a running statement: the server's cancel is reported and the run
//   button is back. (Neither key once did anything.)
// - The key browser of a Redis window is used by keyboard: the arrows move through the keys and
//   Enter opens one; Ctrl+P → Console leaves the keyboard in the console, so what is typed next
//   runs there. (Rows once took no focus, and the typing was lost on the Quick Search button.)
// - A new window takes the keys before anything in it is clicked: Ctrl+P opens its quick search.
//   (Its keys once went nowhere until a Tab.)
// - The AI chat's query result draws its grid with the rows' height. (It once drew nothing: the
//   grid had no height inside its card.)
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

TEST(DatabaseWindowInX, ACloseRequestAsksAboutAPendingGridEditAndCancelKeepsTheWindow) {
  ts::TempDir dir("window-guard-test");
  auto file = dir / "shop.db";
  auto made =
      ts::run_command({{"sqlite3", file.string(),
                        "CREATE TABLE items(name TEXT PRIMARY KEY, price REAL); INSERT INTO items VALUES ('lamp', 19.9);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, ""};
  options.bench_json =
      R"({"table":{"schema":"main","table":"items"},"watch":{)"
      R"("grid":".db-tab-body:not([hidden]) [data-testid=\"table-view\"] .grid-scroller",)"
      R"("viewer":".cell-viewer .cell-text","typing":".cell-viewer .cell-text:focus","ok":".cell-viewer .btn.primary",)"
      R"("commit":"[data-testid=\"commit-card\"]","ask":"[role=\"alertdialog\"] p",)"
      R"("cancel":"[role=\"alertdialog\"] .actions .btn:first-child",)"
      R"("discard":"[role=\"alertdialog\"] .actions .btn.danger"}})";
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    STEP(type_into_first_cell(w, "desk", "lampdesk"));
    auto ok = w.wait_seen("ok", 0, shown);
    if (!ok) return tessalune::Unexpected(ok.error());
    auto [ox, oy] = ok->centre(w);
    w.input().click(ox, oy);
    if (auto c = w.wait_seen("commit", 0, shown); !c) return tessalune::Unexpected("the commit card: " + c.error());

    // The window manager's close button: the page asks, the window stays.
    const double first = ts::epoch_ms();
    w.input().request_close();
    auto asked = w.wait_seen("ask", first, shown);
    if (!asked) return tessalune::Unexpected("no question after the close request: " + asked.error());
    EXPECT_NE(asked->detail.find("items"), std::string::npos) << asked->detail;
    EXPECT_TRUE(w.input().window_shown());
    auto cancel = w.wait_seen("cancel", first, shown);
    if (!cancel) return tessalune::Unexpected(cancel.error());
    auto [nx, ny] = cancel->centre(w);
    const double cancelled = ts::epoch_ms();
    w.input().click(nx, ny);
    if (auto g = w.wait_seen("ask", cancelled, gone); !g) return tessalune::Unexpected("Cancel: " + g.error());

    // Asked again, the window is still there to ask: Discard lets it go. The page's refusal
    // reaches the shell a moment after its question has gone; a request before that is one the
    // shell already has an answer pending for, so the close button is pressed until it asks.
    const double second = ts::epoch_ms();
    tessalune::Result<Seen, std::string> again = tessalune::Unexpected(std::string("never asked"));
    for (int i = 0; i < 20 && !again; ++i) {
      w.input().request_close();
      again = w.wait_seen("ask", second, shown, 1s);
    }
    if (!again) return tessalune::Unexpected("the second close request: " + again.error());
    EXPECT_TRUE(w.input().window_shown()) << "Cancel kept the window";
    auto discard = w.wait_seen("discard", second, shown);
    if (!discard) return tessalune::Unexpected(discard.error());
    auto [dx, dy] = discard->centre(w);
    w.input().click(dx, dy);
    EXPECT_TRUE(ts::eventually([&] { return !w.input().window_shown(); }, 15s)) << "Discard lets the window close";
    return {};
  });
  ASSERT_TRUE(session) << session.error();
  auto stored = ts::run_command({{"sqlite3", file.string(), "SELECT name FROM items;"}});
  EXPECT_EQ(stored.output, "lamp\n") << "the discarded edit never reached the file";
}

TEST(DatabaseWindowInX, EscapeAndCtrlPeriodStopARunningStatement) {
  ts::TempDir dir("window-stop-test");
  auto file = dir / "t.db";
  auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(x); INSERT INTO t VALUES (1);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, "SELECT x FROM t"};
  options.bench_json = R"({"watch":{"elapsed":"[data-testid=\"run-elapsed\"]",)"
                       R"("note":".query-tab .result-note[role=\"status\"]","run":".query-tab .run-button .btn"}})";
  // A statement that never ends by itself: only a cancel stops SQLite counting.
  const std::string endless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c";
  auto run = ts::run_in_window(*display, options, [&](ts::WindowProgram& w) -> Step {
    const auto length = std::to_string(endless.size());
    for (const char* key : {"Escape", "ctrl+period"}) {
      // The endless statement in place of the text, run.
      STEP(w.input().press("ctrl+a"));
      const double typing = ts::epoch_ms();
      w.input().type(endless);
      if (auto t = w.wait_mark("typed", typing, [&](const std::string& d) { return d == length; }); !t) {
        return tessalune::Unexpected(std::string("typing before ") + key + ": " + t.error());
      }
      const double started = ts::epoch_ms();
      STEP(w.input().press("ctrl+Return"));
      auto running = w.wait_seen("elapsed", started, shown);
      if (!running) return tessalune::Unexpected(std::string("the statement never ran before ") + key + ": " + running.error());
      auto stop =
          w.wait_seen("run", started, [](const Seen& s) { return s.detail.find(R"("text":"Stop")") != std::string::npos; });
      if (!stop) return tessalune::Unexpected("the button never said Stop: " + stop.error());

      const double pressed = ts::epoch_ms();
      STEP(w.input().press(key));
      auto back = w.wait_seen(
          "run", pressed, [](const Seen& s) { return s.detail.find(R"("text":"Run Current Statement")") != std::string::npos; });
      if (!back) return tessalune::Unexpected(std::string(key) + " left the run going: " + back.error());
      auto told = w.wait_seen("note", pressed, [](const Seen& s) {
        return s.detail.find(R"("text":"Stopped; the server cancelled the statement")") != std::string::npos;
      });
      if (!told) return tessalune::Unexpected(std::string(key) + ": the cancel was not reported: " + told.error());
    }
    return {};
  });
  ASSERT_TRUE(run) << run.error();
}

// The text a "seen" mark read off its part of the page.
std::string seen_text(const Seen& s) {
  const std::string from = R"("text":")";
  const auto at = s.detail.find(from);
  if (at == std::string::npos) return {};
  const auto start = at + from.size();
  return s.detail.substr(start, s.detail.find('"', start) - start);
}

TEST(DatabaseWindowInX, TheKeyBrowserIsUsedByKeyboardAndQuickSearchConsoleTakesTheTyping) {
  auto redis = ts::RedisServer::start();
  ASSERT_TRUE(redis) << redis.error();
  for (const char* key : {"alpha", "beta", "gamma"}) ASSERT_EQ(redis->cli({"SET", key, "value"}).exit_code, 0);
  // The program is started on a file as a user does; the window's setup connects it to Redis.
  ts::TempDir dir("window-kv-test");
  auto file = dir / "start.db";
  auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(x);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, ""};
  options.bench_json =
      R"({"config":{"type":"Redis","options":{"host":"127.0.0.1","port":)" + std::to_string(redis->port()) +
      R"(,"username":null,"password":null,"readonly":false,)"
      R"("tls":{"enabled":false,"insecure":false,"config":{"cert":null,"key":null,"ca":null}},"proxy":null}},)"
      R"("watch":{"first":".kv-row[data-row=\"0\"] .kv-row-name","second":".kv-row[data-row=\"1\"] .kv-row-name",)"
      R"("focused":".kv-list:focus .kv-row.focused .kv-row-name",)"
      R"("detail":".db-tab-body:not([hidden]) [data-testid=\"detail-key\"]","quick":"[data-testid=\"quick-search\"]",)"
      R"("line":"[data-testid=\"console-line\"][data-state=\"ok\"]"}})";
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    auto first = w.wait_seen("first", 0, shown);
    if (!first) return tessalune::Unexpected("the key list: " + first.error());
    auto second = w.wait_seen("second", 0, shown);
    if (!second) return tessalune::Unexpected("the key list's second key: " + second.error());
    const std::string next = seen_text(*second);
    // A click opens the first key and gives the list the keyboard; Down and Enter open the next.
    auto [fx, fy] = first->centre(w);
    const double clicked = ts::epoch_ms();
    w.input().click(fx, fy);
    const auto opened = [](std::string name) { return [name](const Seen& s) { return s.shown && seen_text(s) == name; }; };
    if (auto d = w.wait_seen("detail", clicked, opened(seen_text(*first))); !d)
      return tessalune::Unexpected("the clicked key: " + d.error());
    // The keys go to the list only once it holds the keyboard on the clicked row; under load the
    // detail can be drawn before that.
    if (auto f = w.wait_seen("focused", clicked, opened(seen_text(*first))); !f)
      return tessalune::Unexpected("the list never took the keyboard: " + f.error());
    const double keyed = ts::epoch_ms();
    STEP(w.input().press("Down"));
    if (auto f = w.wait_seen("focused", keyed, opened(next)); !f) return tessalune::Unexpected("Down: " + f.error());
    STEP(w.input().press("Return"));
    if (auto d = w.wait_seen("detail", keyed, opened(next)); !d) return tessalune::Unexpected("Down and Enter: " + d.error());

    // Ctrl+P → Console: what is typed then is the console's line.
    const double searching = ts::epoch_ms();
    STEP(w.input().press("ctrl+p"));
    if (auto q = w.wait_seen("quick", searching, shown); !q) return tessalune::Unexpected("Ctrl+P: " + q.error());
    w.input().type("Console");
    STEP(w.input().press("Return"));
    if (auto q = w.wait_seen("quick", searching, gone); !q) return tessalune::Unexpected("the quick search stayed: " + q.error());
    const double typing = ts::epoch_ms();
    w.input().type("PING");
    STEP(w.input().press("Return"));
    auto line = w.wait_seen("line", typing, [](const Seen& s) { return s.shown && s.detail.find("PONG") != std::string::npos; });
    if (!line) return tessalune::Unexpected("the typed PING never ran in the console: " + line.error());
    return {};
  });
  ASSERT_TRUE(session) << session.error();
}

TEST(DatabaseWindowInX, ANewWindowTakesTheKeysBeforeAnyClick) {
  ts::TempDir dir("window-keys-test");
  auto file = dir / "start.db";
  auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(x);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, ""};
  options.bench_json = R"({"watch":{"editor":".query-tab .cm-content","quick":"[data-testid=\"quick-search\"]"}})";
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    if (auto e = w.wait_seen("editor", 0, shown); !e) return tessalune::Unexpected("the query tab: " + e.error());
    // No click: the window has the X keyboard from the start, as a window manager gives it.
    const double pressed = ts::epoch_ms();
    STEP(w.input().press("ctrl+p"));
    if (auto q = w.wait_seen("quick", pressed, shown, 15s); !q)
      return tessalune::Unexpected("Ctrl+P in a new window: " + q.error());
    return {};
  });
  ASSERT_TRUE(session) << session.error();
}

TEST(DatabaseWindowInX, TheAiChatsQueryResultDrawsItsRows) {
  ts::TempDir dir("window-chat-test");
  auto file = dir / "notes.db";
  auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE notes(id INTEGER, note TEXT);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, ""};
  // A stored chat whose answer is a query of three rows, as the chat panel keeps it.
  options.bench_json =
      R"({"chat":[{"id":"q-1","role":"user","parts":[{"type":"text","text":"All the notes"}]},)"
      R"({"id":"a-1","role":"assistant","parts":[{"type":"tool-runSQLQuery","toolCallId":"call-1","state":"output-available",)"
      R"("input":{"sql":"SELECT id, note FROM notes"},"output":{"columns":[{"name":"id","datatype":"INTEGER"},)"
      R"({"name":"note","datatype":"TEXT"}],"rows":[[1,"one"],[2,"two"],[3,"three"]],"rows_affected":null,"duration":12}}]}],)"
      R"("watch":{"card":"[data-testid=\"ai-sql-result\"]","grid":"[data-testid=\"ai-sql-result\"] .result-grid"}})";
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    if (auto c = w.wait_seen("card", 0, shown); !c) return tessalune::Unexpected("the chat's query card: " + c.error());
    // The header and three rows of the grid's own rows, at the least.
    auto grid = w.wait_seen("grid", 0, [](const Seen& s) { return s.shown && s.height >= 4 * 20; });
    if (!grid) return tessalune::Unexpected("the card's grid never took the rows' height: " + grid.error());
    return {};
  });
  ASSERT_TRUE(session) << session.error();
}

}  // namespace

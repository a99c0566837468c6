// A database window's session on a real PostgreSQL, as a user meets it in the real window under
// a private X server (testsupport/window_run.hpp):
//
// - Closing the window ends its session on the server: pg_stat_activity loses it within a
//   bounded poll. (A closed window's session once stayed, idle or idle in transaction with its
//   locks, until the program ended.)
// - Closing a window whose session holds the user's open transaction asks whether to commit or
//   roll it back; Cancel keeps the window and the transaction, Roll Back ends it and the window
//   goes. (The window once closed without a word, the transaction's work thrown away.)
// - A connect the server refuses shows the server's text where the tree would be, and the
//   tree's Reconnect connects and shows the tables.
// - Save on close of a grid edit while the user's transaction is open is refused, says why, and
//   the window stays open. (The edit's UPDATE once joined the transaction, the window closed as
//   if it had been saved, and the server kept the old value.)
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

// The window's sessions as the server lists them (application_name "Tessalune").
std::string sessions(const ts::PostgresServer& pg) {
  auto r = pg.psql({"-Atc",
                    "SELECT count(*) || ':' || coalesce(string_agg(state, ',' ORDER BY state), '') FROM pg_stat_activity "
                    "WHERE application_name = 'Tessalune'"});
  return r.exit_code == 0 ? r.output.substr(0, r.output.find('\n')) : "psql failed: " + r.output;
}

std::string price(const ts::PostgresServer& pg) {
  auto r = pg.psql({"-Atc", "SELECT price FROM items"});
  return r.output.substr(0, r.output.find('\n'));
}

// The program started on a SQLite file as a user does; the window's setup connects it to `pg`
// with `initial` run on its session (a BEGIN there is the user's own open transaction).
ts::WindowRunOptions options_for(const ts::TempDir& dir, const ts::PostgresServer& pg, const std::string& initial,
                                 const std::string& rest) {
  auto file = dir / "start.db";
  auto made = ts::run_command({{"sqlite3", file.string(), "CREATE TABLE t(x);"}});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  ts::WindowRunOptions options{ts::in_build_tree(TESSALUNE_PROGRAM), file, ""};
  options.bench_json = R"({"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" + std::to_string(pg.port()) +
                       R"(,"user":"postgres","password":"","database":"postgres","readonly":false,"initial":)" + initial +
                       R"(,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}},)" + rest + "}";
  return options;
}

ts::PostgresServer shop() {
  auto pg = ts::PostgresServer::start({.prefix = "window-session"});
  if (!pg) throw std::runtime_error(pg.error());
  auto made =
      pg->psql({"-c", "CREATE TABLE items(name text PRIMARY KEY, price numeric); INSERT INTO items VALUES ('lamp', 19.9);"});
  if (made.exit_code != 0) throw std::runtime_error(made.output);
  return std::move(*pg);
}

TEST(DatabaseWindowSession, ClosingTheWindowEndsItsSessionOnTheServer) {
  auto pg = shop();
  ts::TempDir dir("window-session-test");
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  auto options = options_for(dir, pg, "null", R"("watch":{"tree":"[data-testid=\"tree-row\"]"})");
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    if (auto t = w.wait_seen("tree", 0, shown); !t) return tessalune::Unexpected("the schema tree: " + t.error());
    if (!ts::eventually([&] { return sessions(pg).starts_with("1:"); }, 15s))
      return tessalune::Unexpected("the window's session never showed: " + sessions(pg));
    w.input().request_close();
    EXPECT_TRUE(ts::eventually([&] { return !w.input().window_shown(); }, 15s)) << "the window closes";
    EXPECT_TRUE(ts::eventually([&] { return sessions(pg).starts_with("0:"); }, 10s))
        << "the closed window's session stays on the server: " << sessions(pg) << "\nthe program wrote:\n"
        << w.output();
    EXPECT_TRUE(w.running()) << "the program goes on with its connection list";
    return {};
  });
  ASSERT_TRUE(session) << session.error();
}

// The question's parts, and the window's table view.
const std::string dialog_watch =
    R"("ask":"[role=\"alertdialog\"] p","cancel":"[role=\"alertdialog\"] .actions .btn:first-child",)"
    R"("danger":"[role=\"alertdialog\"] .actions .btn.danger",)"
    R"("primary":"[role=\"alertdialog\"] .actions .btn.primary",)"
    R"("ok":"[role=\"alertdialog\"] .actions .btn:only-child")";

// Clicks the middle of a watched part once it shows.
Step click_seen(ts::WindowProgram& w, const std::string& name, double from) {
  auto seen = w.wait_seen(name, from, shown);
  if (!seen) return tessalune::Unexpected(name + ": " + seen.error());
  auto [x, y] = seen->centre(w);
  w.input().click(x, y);
  return {};
}

// The window's connect goes out from the top of its page, before the page's scripts have run:
// a connect the server refuses still shows the server's own text in the tree's place, and the
// tree's Reconnect connects anew (the early connect's answer is taken once) and shows the tables.
TEST(DatabaseWindowSession, AConnectTheServerRefusesShowsItsTextAndReconnectShowsTheTree) {
  auto pg = shop();
  ts::TempDir dir("window-refused-test");
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  auto options = options_for(dir, pg, "null",
                             R"("watch":{"failed":"[data-testid=\"tree-connect-failed\"] pre",)"
                             R"("reconnect":"[data-testid=\"tree-connect-failed\"] .btn.primary",)"
                             R"("tree":"[data-testid=\"tree-row\"]"})");
  const std::string on_postgres = R"("database":"postgres")";
  options.bench_json.replace(options.bench_json.find(on_postgres), on_postgres.size(), R"("database":"later")");
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    auto failed = w.wait_seen("failed", 0, saying(R"(database \"later\" does not exist)"));
    if (!failed) return tessalune::Unexpected("the refused connect: " + failed.error());
    EXPECT_TRUE(sessions(pg).starts_with("0:")) << sessions(pg);
    auto made = pg.psql({"-c", "CREATE DATABASE later"});
    if (made.exit_code != 0) return tessalune::Unexpected("psql: " + made.output);
    made = pg.psql({"-d", "later", "-c", "CREATE TABLE orders(id int)"});
    if (made.exit_code != 0) return tessalune::Unexpected("psql: " + made.output);
    const double asked = ts::epoch_ms();
    if (auto c = click_seen(w, "reconnect", 0); !c) return c;
    if (auto t = w.wait_seen("tree", asked, saying("orders")); !t)
      return tessalune::Unexpected("the tree after Reconnect: " + t.error());
    EXPECT_TRUE(ts::eventually([&] { return sessions(pg).starts_with("1:"); }, 15s)) << "one session: " << sessions(pg);
    return {};
  });
  ASSERT_TRUE(session) << session.error();
}

// Presses the window's close button until the page asks (a request the shell still has an
// answer pending for asks nothing), and answers the question's text.
tessalune::Result<std::string, std::string> close_until_asked(ts::WindowProgram& w, double from) {
  tessalune::Result<Seen, std::string> asked = tessalune::Unexpected(std::string("never asked"));
  for (int i = 0; i < 20 && !asked; ++i) {
    w.input().request_close();
    asked = w.wait_seen("ask", from, shown, 1s);
  }
  if (!asked) return tessalune::Unexpected("the close request: " + asked.error());
  return asked->detail;
}

TEST(DatabaseWindowSession, ClosingAWindowWithTheUsersTransactionOpenAsksToCommitOrRollBack) {
  auto pg = shop();
  ts::TempDir dir("window-transaction-test");
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  auto options = options_for(dir, pg, R"("BEGIN; UPDATE items SET price = 1")",
                             R"("watch":{"badge":"[data-testid=\"transaction-open\"]",)" + dialog_watch + "}");
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    if (auto b = w.wait_seen("badge", 0, shown); !b)
      return tessalune::Unexpected("the open transaction is not shown: " + b.error());
    if (!ts::eventually([&] { return sessions(pg) == "1:idle in transaction"; }, 15s))
      return tessalune::Unexpected("the window's session: " + sessions(pg));

    const double first = ts::epoch_ms();
    auto asked = close_until_asked(w, first);
    if (!asked) return tessalune::Unexpected(asked.error());
    EXPECT_NE(asked->find("still open"), std::string::npos) << *asked;
    EXPECT_TRUE(w.input().window_shown());
    const double cancelling = ts::epoch_ms();
    if (auto c = click_seen(w, "cancel", first); !c) return c;
    if (auto g = w.wait_seen("ask", cancelling, gone); !g) return tessalune::Unexpected("Cancel: " + g.error());
    EXPECT_TRUE(w.input().window_shown()) << "Cancel keeps the window";
    // The window may be reading its catalogue on the session at that moment ("active"): the
    // transaction is kept if the session comes back to it.
    EXPECT_TRUE(ts::eventually([&] { return sessions(pg) == "1:idle in transaction"; }, 15s))
        << "and the transaction: " << sessions(pg);

    const double second = ts::epoch_ms();
    if (auto again = close_until_asked(w, second); !again) return tessalune::Unexpected(again.error());
    if (auto r = click_seen(w, "danger", second); !r) return r;  // Roll Back
    EXPECT_TRUE(ts::eventually([&] { return !w.input().window_shown(); }, 15s)) << "Roll Back lets the window close";
    EXPECT_TRUE(ts::eventually([&] { return sessions(pg).starts_with("0:"); }, 10s)) << sessions(pg);
    return {};
  });
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(price(pg), "19.9") << "the rolled-back update never reached the table";
}

TEST(DatabaseWindowSession, SaveOnCloseInsideTheUsersTransactionIsRefusedAndTheWindowStays) {
  auto pg = shop();
  ts::TempDir dir("window-save-test");
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  auto options = options_for(
      dir, pg, R"("BEGIN")",
      R"("table":{"schema":"public","table":"items"},"watch":{)"
      R"("grid":".db-tab-body:not([hidden]) [data-testid=\"table-view\"] .grid-scroller",)"
      R"("viewer":".cell-viewer .cell-text","typing":".cell-viewer .cell-text:focus","apply":".cell-viewer .btn.primary",)"
      R"("commit":"[data-testid=\"commit-card\"]",)" +
          dialog_watch + "}");
  auto session = ts::run_window_session(*display, options, "seen", [&](ts::WindowProgram& w) -> Step {
    STEP(type_into_first_cell(w, "desk", "lampdesk"));
    if (auto a = click_seen(w, "apply", 0); !a) return a;
    if (auto c = w.wait_seen("commit", 0, shown); !c) return tessalune::Unexpected("the commit card: " + c.error());

    // Close, and Save: the commit is refused, the failure shown, the window kept.
    const double first = ts::epoch_ms();
    auto asked = close_until_asked(w, first);
    if (!asked) return tessalune::Unexpected(asked.error());
    EXPECT_NE(asked->find("items"), std::string::npos) << *asked;
    const double saving = ts::epoch_ms();
    if (auto s = click_seen(w, "primary", first); !s) return s;  // Save
    auto refused = w.wait_seen("ask", saving,
                               [](const Seen& s) { return s.shown && s.detail.find("COMMIT or ROLLBACK") != std::string::npos; });
    if (!refused) return tessalune::Unexpected("the refused save is not shown: " + refused.error());
    EXPECT_TRUE(w.input().window_shown()) << "the window stays while the failure is shown";
    EXPECT_TRUE(ts::eventually([&] { return sessions(pg) == "1:idle in transaction"; }, 15s)) << sessions(pg);
    const double told = ts::epoch_ms();
    if (auto o = click_seen(w, "ok", saving); !o) return o;
    auto answered = w.wait_mark("close-answered", told, [](const std::string&) { return true; });
    if (!answered) return tessalune::Unexpected("the page never answered the close: " + answered.error());
    EXPECT_EQ(*answered, "refuse") << "a save that did not happen keeps the window";
    EXPECT_TRUE(w.input().window_shown());
    return {};
  });
  ASSERT_TRUE(session) << session.error();
  auto name = pg.psql({"-Atc", "SELECT name FROM items"});
  EXPECT_EQ(name.output, "lamp\n");
}

}  // namespace

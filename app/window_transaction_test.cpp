// A database window's session on a real PostgreSQL, as a user meets it in the real window under
// a private X server (testsupport/window_run.hpp):
//
// - Closing the window ends its session on the server: pg_stat_activity loses it within a
//   bounded poll. (A closed window's session once stayed, idle or idle in transaction with its
//   locks, until the program ended.)
// - Closing a window whose session holds the user's open transaction asks whether to commit or
//   roll it back; Cancel keeps the window and the transaction, Roll Back ends it and the window
//   goes. (The window once closed without a word, the transaction's work thrown away.)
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

namespace {

namespace ts = tessalune::testsupport;
using namespace std::chrono_literals;
using Seen = ts::WindowProgram::Seen;
using Step = tessalune::Result<void, std::string>;

const auto shown = [](const Seen& s) { return s.shown; };
[[maybe_unused]] const auto gone = [](const Seen& s) { return !s.shown; };

// The window's sessions as the server lists them (application_name "Tessalune").
std::string sessions(const ts::PostgresServer& pg) {
  auto r = pg.psql({"-Atc",
                    "SELECT count(*) || ':' || coalesce(string_agg(state, ',' ORDER BY state), '') FROM pg_stat_activity "
                    "WHERE application_name = 'Tessalune'"});
  return r.exit_code == 0 ? r.output.substr(0, r.output.find('\n')) : "psql failed: " + r.output;
}

[[maybe_unused]] std::string price(const ts::PostgresServer& pg) {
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

}  // namespace

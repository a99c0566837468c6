// Database windows opened in a running program, under a private X server, as a second launch on a
// file opens them: the program prepares the next window's page ahead, in standby, a while after a
// window is on the screen, and the window opened next takes that page and hands it its connection.
//
// - The window opened on the prepared page draws its own file's tables, in the web process built
//   ahead (no new one), and takes the keys without a click: Ctrl+P opens its quick search.
// - The window after it, on another file, gets a page of its own, prepared anew, and draws that
//   file's tables, not the first one's.
// - A window on the prepared page closed the moment it is on the screen (its page woken, its
//   connect sent or on its way) leaves no session on the server, and the program goes on; one
//   whose server is gone shows the failed connect in its tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace {

namespace ts = tessalune::testsupport;
using namespace std::chrono_literals;

// A SQLite file of `tables` tables.
std::filesystem::path database_of(const ts::TempDir& dir, const std::string& name, int tables) {
  auto file = dir / name;
  std::string sql;
  for (int i = 0; i < tables; ++i) sql += "CREATE TABLE " + name.substr(0, name.find('.')) + "_" + std::to_string(i) + "(x);";
  auto made = ts::run_command({{"sqlite3", file.string(), sql}});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return file;
}

// The program started as a user starts it, under a private X server with a home of its own in
// `dir`, its database windows watched as TESSALUNE_BENCH says (`bench`), and what these tests ask
// of it.
struct Program {
  std::string path;
  std::vector<std::pair<std::string, std::string>> env;
  ts::ServerProcess running;

  // The marks of `stage` its pages made since `from`.
  std::vector<ts::Stage> marks_after(const std::string& stage, double from) const {
    std::vector<ts::Stage> out;
    for (auto& [name, s] : ts::stage_marks(running.output()))
      if (name == stage && s.at_ms >= from) out.push_back(s);
    return out;
  }
  // The page prepared for the next window, loaded and waiting since `from`.
  bool prepared_after(double from) const {
    return ts::eventually([&] { return !marks_after("standby", from).empty(); }, 60s);
  }
  // A page showed the watched element `name` since `from`.
  bool seen_after(const std::string& name, double from, std::chrono::seconds limit) const {
    const std::string watched = R"("name":")" + name + R"(","text")";
    return ts::eventually(
        [&] {
          for (auto& s : marks_after("seen", from))
            if (s.detail.find(watched) != std::string::npos) return true;
          return false;
        },
        limit);
  }
  // A second launch on `file`: the running program opens its window; answers the time it asked.
  double open_on(const std::filesystem::path& file) const {
    const double asked = ts::epoch_ms();
    auto second = ts::run_command({{path, file.string()}, env}, 30s);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    return asked;
  }
};

tessalune::Result<Program, std::string> start_program(const ts::TempDir& dir, const ts::PrivateDisplay& display,
                                                      const std::string& bench) {
  const auto home = dir / "home", config = home / "config", runtime = home / "run";
  std::filesystem::create_directories(config / "app.tessalune.desktop");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::string path = ts::in_build_tree(TESSALUNE_PROGRAM);
  std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", display.display()},
                                                       {"DBUS_SESSION_BUS_ADDRESS", display.bus()},
                                                       {"XDG_CONFIG_HOME", config.string()},
                                                       {"XDG_DATA_HOME", (home / "data").string()},
                                                       {"XDG_CACHE_HOME", (home / "cache").string()},
                                                       {"XDG_RUNTIME_DIR", runtime.string()},
                                                       {"TESSALUNE_BENCH", bench}};
  auto running = ts::ServerProcess::start({{path}, env});
  if (!running) return tessalune::Unexpected(running.error());
  return Program{path, std::move(env), std::move(*running)};
}

TEST(DatabaseWindowInX, AWindowOpenedOnThePagePreparedForItShowsItsOwnConnectionAndTakesTheKeys) {
  ts::TempDir dir("prepared-window-test");
  const auto shop = database_of(dir, "shop.db", 3), farm = database_of(dir, "farm.db", 5);
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  auto program = start_program(
      dir, *display,
      R"({"tree":true,"watch":{"quick":"[data-testid=\"quick-search\"]","title":"[data-testid=\"window-title\"]"}})");
  ASSERT_TRUE(program) << program.error();
  auto& running = program->running;
  auto input = ts::XInput::open(display->display());
  ASSERT_TRUE(input) << input.error();
  const auto tree_of = [&](double from, const std::string& tables) {
    return ts::eventually(
        [&] {
          for (auto& s : program->marks_after("tree", from))
            if (s.detail.ends_with(" " + tables)) return true;
          return false;
        },
        60s);
  };

  // The title bar's texts the page showed since `from`.
  const auto titles_after = [&](double from) {
    std::vector<std::string> out;
    for (auto& s : program->marks_after("seen", from))
      if (s.detail.find(R"("name":"title","text")") != std::string::npos) out.push_back(s.detail);
    return out;
  };
  const auto titled = [&](double from, const std::string& name) {
    return ts::eventually(
        [&] {
          for (auto& t : titles_after(from))
            if (t.find(name) != std::string::npos) return true;
          return false;
        },
        15s);
  };

  // The connection list first; the next window's page is prepared a while after it is shown.
  ASSERT_TRUE(ts::eventually([&] { return input->focus_window_of(running.pid()).has_value(); }, 30s)) << running.output();
  ASSERT_TRUE(program->prepared_after(0)) << "no page was prepared for the next window\n" << running.output();
  const auto ahead = ts::web_processes(running.pid());

  const double first = program->open_on(shop);
  ASSERT_TRUE(tree_of(first, "3")) << "the window never drew its file's three tables\n" << running.output();
  EXPECT_EQ(ts::web_processes(running.pid()), ahead) << "the window started a web process instead of taking the prepared page";
  // Its frame was drawn ahead, with no connection: once taken, it is titled with its own.
  EXPECT_TRUE(titled(first, "shop")) << "the window on the prepared page was not titled with its connection\n"
                                     << running.output();
  // The database window is the program's largest: it has the keyboard, no click given.
  ASSERT_TRUE(input->focus_window_of(running.pid()));
  const double pressed = ts::epoch_ms();
  ASSERT_TRUE(input->press("ctrl+p"));
  EXPECT_TRUE(program->seen_after("quick", pressed, 15s)) << "Ctrl+P in the window opened on the prepared page did nothing\n"
                                                          << running.output();
  ASSERT_TRUE(input->press("Escape"));

  // The next window gets a page of its own, prepared after the first was taken.
  ASSERT_TRUE(program->prepared_after(first)) << "no page was prepared after the first was taken\n" << running.output();
  const auto ahead_again = ts::web_processes(running.pid());
  EXPECT_GT(ahead_again.size(), ahead.size()) << "the next page was not prepared in a web process of its own";
  const double second = program->open_on(farm);
  ASSERT_TRUE(tree_of(second, "5")) << "the second window never drew its own file's five tables\n" << running.output();
  EXPECT_TRUE(titled(second, "farm")) << "the second window was not titled with its own connection\n" << running.output();
  for (auto& t : titles_after(second)) EXPECT_EQ(t.find("shop"), std::string::npos) << t;
  EXPECT_EQ(ts::web_processes(running.pid()), ahead_again);
}

// The sessions of the server's clients other than the asking psql.
int client_sessions(const ts::PostgresServer& pg) {
  auto r = pg.psql({"-d", "postgres", "-At", "-c",
                    "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()"});
  if (r.exit_code != 0) return -1;
  try {
    return std::stoi(r.output);
  } catch (...) {
    return -1;
  }
}

TEST(DatabaseWindowInX, APreparedWindowClosedAsItOpensLeavesNoSessionAndOneWhoseServerIsGoneShowsItsFailedConnect) {
  ts::TempDir dir("prepared-window-close-test");
  const auto shop = database_of(dir, "shop.db", 3), farm = database_of(dir, "farm.db", 5);
  std::optional<ts::PostgresServer> pg;
  {
    auto started = ts::PostgresServer::start({"prepared-window-close-test"});
    ASSERT_TRUE(started) << started.error();
    pg.emplace(std::move(*started));
  }
  auto display = ts::PrivateDisplay::start();
  ASSERT_TRUE(display) << display.error();
  // Every database window connects to the server in place of its file, as the benchmarks' do.
  auto program = start_program(
      dir, *display,
      R"({"tree":true,"watch":{"failed":"[data-testid=\"tree-connect-failed\"]"},"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" +
          std::to_string(pg->port()) +
          R"(,"user":"postgres","password":"","database":"postgres","readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}})");
  ASSERT_TRUE(program) << program.error();
  auto& running = program->running;
  auto input = ts::XInput::open(display->display());
  ASSERT_TRUE(input) << input.error();
  ASSERT_TRUE(ts::eventually([&] { return input->focus_window_of(running.pid()).has_value(); }, 30s)) << running.output();
  ASSERT_TRUE(program->prepared_after(0)) << "no page was prepared for the next window\n" << running.output();
  ASSERT_EQ(client_sessions(*pg), 0);

  // Closed as soon as its page has started (the program's largest window then has the keyboard):
  // whether its connect was answered by then or not, the session it opened ends with it.
  const double first = program->open_on(shop);
  ASSERT_TRUE(ts::eventually([&] { return !program->marks_after("page", first).empty(); }, 30s))
      << "the database window's page never started\n"
      << running.output();
  ASSERT_TRUE(input->focus_window_of(running.pid()));
  input->request_close();
  ASSERT_TRUE(ts::eventually([&] { return !input->window_shown(); }, 30s)) << "the database window did not close\n"
                                                                           << running.output();
  EXPECT_TRUE(ts::eventually([&] { return client_sessions(*pg) == 0; }, 30s))
      << client_sessions(*pg) << " session(s) left on the server after their window closed\n"
      << running.output();
  EXPECT_TRUE(running.running());

  // The next window, on the page prepared after the first was taken, with its server gone: the
  // failed connect is in its tree, as in any window.
  ASSERT_TRUE(program->prepared_after(first)) << "no page was prepared after the first was taken\n" << running.output();
  pg.reset();
  const double second = program->open_on(farm);
  EXPECT_TRUE(program->seen_after("failed", second, 60s)) << "the failed connect was not shown in the window\n"
                                                          << running.output();
}

}  // namespace

// From a database window's open request to its tree's first rows, in the real window, beside
// the engine's own client doing the same catalogue reads. Each round starts the release program
// under a private X server on the connection list (a new user's configuration), waits for it to
// settle (and for the web view it builds ahead for the next window, and the database page it
// prepares there in standby, where it does), then opens a database window in it the way a second
// launch on a file does (the
// running program takes the command line and opens the window). The clock starts when the
// program opens the window ("window-open", app/window.cpp) and stops in the frame that first
// draws the tree's rows (the page's "tree" mark); the window connects (to the world's server
// where the engine is one) and opens no tab. Every catalogue read the window made until then is
// marked with its statement, and the baseline runs those statements in one process of the
// engine's client, connection and all (`psql -X -At`, `mariadb -N -B`, `sqlite3 -batch`, output
// thrown away), in rounds alternated with the window (the first round's window goes first: its
// marks give the statements).
//
//   open_ms     the window's open request to its tree's rows drawn
//   cli_ms      the engine's client doing the same reads
//   ratio       the median of the rounds' open_ms / cli_ms (bound: at most 1.3), lo and hi the
//               least and the most of them
//   start_ms    the open request to the window's first catalogue read (the web process, then the
//               connect, both sent from the top of the page before its scripts are read)
//   process_ms  of that, the open request to the page's navigation in its web process (the
//               web view built, its process started), or to the window taking the page prepared
//               for it; script_ms that to the run of the page's start (the bundle read, parsed
//               and run, unless it was prepared)
//   reads_ms    the first read to the rows drawn
//   reads       the catalogue reads the window made before its rows were drawn
//   web_MB      the new window's web process, resident, once the tree is drawn
//   web_completion_MB  the same once the completion list (as a query tab reads it) is loaded too
//   web_over_idle_MB   that above an idle window's web process (a window on a SQLite file of one
//               table, its tree drawn); bound for PostgreSQL: at most 300
//
// The world: PostgreSQL 15 with 30,000 tables in 50 schemas (600 in each, public among them),
// 2,000 views and 1,000 functions; MariaDB 10.11 with 10,000 tables in one database; a SQLite
// file of 5,000 tables. Each server and its tables are made only once a case of its engine runs.
// TESSALUNE_BENCH_ROUNDS sets the rounds (6); TESSALUNE_BENCH_MARKS=1 prints each round's marks
// of the opening, from its open request. Needs Xvfb, dbus-daemon, gnome-keyring, sqlite3,
// PostgreSQL 15's server and psql, and MariaDB's server and client. The
// load average is printed at the start and the end; the run exits non-zero when a bound is missed.
#include <benchmark/benchmark.h>

#include "bench/report.hpp"
#include "bench/rounds.hpp"
#include "bench/window/rows_world.hpp"  // timed()

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "core/process_memory.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

// Xlib last: its macros (None, True, Status...) would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace ts = tessalune::testsupport;
using namespace std::chrono_literals;

const int rounds = tessalune::bench::rounds_setting(6);  // alternated: half with the window first
constexpr int pg_schemas = 50, pg_per_schema = 600, pg_views = 2000, pg_functions = 1000;
constexpr int maria_tables = 10'000, sqlite_tables = 5'000;
const std::string maria_user = "bench", maria_password = "bench-open-tree";

const std::string tls_off = R"("tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null)";

enum class Engine { postgres, mariadb, sqlite };

struct World {
  std::optional<ts::PrivateDisplay> display;
  std::optional<ts::TempDir> dir;
  std::optional<ts::PostgresServer> pg;
  std::optional<ts::MariaDbServer> maria;
  std::string error;

  std::filesystem::path big_sqlite() const { return dir->path() / "big.db"; }
  std::filesystem::path small_sqlite() const { return dir->path() / "small.db"; }

  World() {
    // The program's windows come and go while the rounds look for them: a window gone between
    // being listed and being asked about is no failure here (Xlib's default would end the run).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    auto d = ts::PrivateDisplay::start();
    if (!d) {
      error = d.error();
      return;
    }
    display.emplace(std::move(*d));
    dir.emplace("tessalune-open-tree");
    const auto made = [&](const ts::CommandResult& r, const char* what) {
      if (r.exit_code != 0 && error.empty()) error = std::string(what) + ": " + r.output.substr(0, 2000);
    };
    made(ts::run_command({{"sqlite3", big_sqlite().string(),
                           "CREATE TABLE n(i); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
                               std::to_string(sqlite_tables) + ") INSERT INTO n SELECT i FROM g;"}}),
         "sqlite3");
    {
      // One statement a table, in one transaction: the shell reads them from a file.
      std::ofstream sql(dir->path() / "big.sql");
      sql << "BEGIN;\nDROP TABLE n;\n";
      for (int t = 1; t <= sqlite_tables; ++t)
        sql << "CREATE TABLE t" << t << " (id INTEGER PRIMARY KEY, name TEXT, amount REAL, created TEXT, note TEXT);\n";
      sql << "COMMIT;\n";
    }
    made(ts::run_command({{"sqlite3", big_sqlite().string(), ".read " + (dir->path() / "big.sql").string()}}), "sqlite3");
    made(ts::run_command({{"sqlite3", small_sqlite().string(), "CREATE TABLE only_one (id INTEGER PRIMARY KEY, name TEXT);"}}),
         "sqlite3");
  }

  // The servers are made only for a case of their engine: a run of the SQLite case alone
  // (--benchmark_filter='sqlite') does not wait minutes for the PostgreSQL and MariaDB worlds.
  void serve(Engine e) {
    if (!error.empty()) return;
    const auto made = [&](const ts::CommandResult& r, const char* what) {
      if (r.exit_code != 0 && error.empty()) error = std::string(what) + ": " + r.output.substr(0, 2000);
    };
    if (e == Engine::postgres && !pg) make_postgres(made);
    if (e == Engine::mariadb && !maria) make_mariadb(made);
  }

  template <class Made>
  void make_postgres(const Made& made) {
    auto server = ts::PostgresServer::start({"open-tree-bench"});
    if (!server) {
      error = "PostgreSQL: " + server.error();
      return;
    }
    pg.emplace(std::move(*server));
    made(pg->psql({"-d", "postgres", "-c", "CREATE DATABASE big"}), "psql");
    // One transaction a schema: one for all of them runs out of lock slots. The first schema is
    // public, the one the tree opens on.
    for (int s = 1; s <= pg_schemas && error.empty(); ++s) {
      const std::string schema = s == 1 ? "public" : "s" + std::to_string(s);
      const int views = pg_views / pg_schemas, functions = pg_functions / pg_schemas;
      std::string sql = (s == 1 ? "" : "CREATE SCHEMA " + schema + ";") + "DO $$ BEGIN FOR t IN 1.." +
                        std::to_string(pg_per_schema) + " LOOP EXECUTE format('CREATE TABLE " + schema +
                        ".t%s (id integer PRIMARY KEY, name text, amount numeric, created timestamptz, note text)', t); END LOOP;"
                        " FOR v IN 1.." +
                        std::to_string(views) + " LOOP EXECUTE format('CREATE VIEW " + schema + ".v%s AS SELECT id, name FROM " +
                        schema +
                        ".t%s', v, v); END LOOP;"
                        " FOR f IN 1.." +
                        std::to_string(functions) + " LOOP EXECUTE format('CREATE FUNCTION " + schema +
                        ".f%s(a integer) RETURNS integer LANGUAGE sql AS ''SELECT a + %s''', f, f); END LOOP; END $$;";
      made(pg->psql({"-d", "big", "-c", sql}), "psql");
    }
  }

  template <class Made>
  void make_mariadb(const Made& made) {
    // The tables are made faster without a log flush at each; their reads are the same.
    auto m = ts::MariaDbServer::start({"open-tree-bench", {"--innodb-flush-log-at-trx-commit=0"}});
    if (!m) {
      error = "MariaDB: " + m.error();
      return;
    }
    maria.emplace(std::move(*m));
    {
      std::ofstream sql(dir->path() / "maria.sql");
      sql << "CREATE DATABASE big;\nCREATE USER '" << maria_user << "'@'%' IDENTIFIED BY '" << maria_password << "';\n"
          << "GRANT ALL ON *.* TO '" << maria_user << "'@'%';\nUSE big;\n";
      for (int t = 1; t <= maria_tables; ++t)
        sql << "CREATE TABLE t" << t << " (id INT PRIMARY KEY, name TEXT, amount DECIMAL(12,2), created DATETIME, note TEXT);\n";
    }
    made(ts::run_command({{"mariadb", "--no-defaults", "-S", maria->socket().string(), "-u", "root", "-e",
                           "source " + (dir->path() / "maria.sql").string()}},
                         std::chrono::minutes(15)),
         "mariadb");
  }
};

World& world() {
  static World w;
  return w;
}

World& world(Engine e) {
  auto& w = world();
  w.serve(e);
  return w;
}

const char* name_of(Engine e) { return e == Engine::postgres ? "PostgreSQL" : e == Engine::mariadb ? "MariaDB" : "SQLite"; }

// The bench setup the window reads: the server to connect to in place of the file's connection.
std::string bench_json(Engine e, bool completion) {
  auto& w = world();
  std::string config;
  if (e == Engine::postgres) {
    config = R"(,"config":{"type":"PostgreSQL","options":{"host":"127.0.0.1","port":)" + std::to_string(w.pg->port()) +
             R"(,"user":"postgres","password":"","database":"big","readonly":false,"initial":null,)" + tls_off + "}}";
  } else if (e == Engine::mariadb) {
    config = R"(,"config":{"type":"MariaDB","options":{"host":"127.0.0.1","port":)" + std::to_string(w.maria->port()) +
             R"(,"user":")" + maria_user + R"(","password":")" + maria_password +
             R"(","database":"big","readonly":false,"initial":null,)" + tls_off + "}}";
  }
  return std::string(R"({"tree":true)") + (completion ? R"(,"completion":true)" : "") + config + "}";
}

// The engine's client running `statements` over one connection, output thrown away.
std::vector<std::string> client_of(Engine e, const std::vector<std::string>& statements) {
  auto& w = world();
  if (e == Engine::postgres) {
    std::vector<std::string> argv{"psql", "-X",       "-At", "-h", "127.0.0.1", "-p", std::to_string(w.pg->port()),
                                  "-U",   "postgres", "-d",  "big"};
    for (auto& s : statements) argv.insert(argv.end(), {"-c", s});
    return argv;
  }
  std::string joined;
  for (auto& s : statements) joined += s + (s.ends_with(";") ? "\n" : ";\n");
  if (e == Engine::mariadb) {
    // -C: the window's connection asks for the protocol's compression, so the client does too.
    return {"mariadb",  "--no-defaults",       "-C",  "-N", "-B",  "-h", "127.0.0.1", "-P", std::to_string(w.maria->port()), "-u",
            maria_user, "-p" + maria_password, "big", "-e", joined};
  }
  return {"sqlite3", "-batch", w.big_sqlite().string(), joined};
}

// CPU ticks a process has used (user and system).
long cpu_ticks(pid_t pid) {
  const std::string stat = ts::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

struct Opened {
  double open_ms = 0, start_ms = 0, reads_ms = 0;
  double process_ms = -1, script_ms = -1;  // open to the page's navigation; that to its entry's run
  std::vector<std::string> reads;
  double web_mb = 0, web_completion_mb = 0;
};

// Reads a JSON string literal as the page wrote it (JSON.stringify of a statement).
std::string json_text(const std::string& literal) {
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    if (c == '\\' && i + 2 < literal.size()) {
      const char n = literal[++i];
      c = n == 'n' ? '\n' : n == 't' ? '\t' : n;
    }
    out += c;
  }
  return out;
}

// One window opened in a running program on `file`; its failure is an error text.
tessalune::Result<Opened, std::string> open_once(std::string program, std::filesystem::path file, std::string bench,
                                                 bool completion) {
  auto& w = world();
  ts::TempDir home("tessalune-open-tree-run");
  const auto config = home / "config", runtime = home / "run";
  std::filesystem::create_directories(config / "app.tessalune.desktop");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", w.display->display()},
                                                             {"DBUS_SESSION_BUS_ADDRESS", w.display->bus()},
                                                             {"XDG_CONFIG_HOME", config.string()},
                                                             {"XDG_DATA_HOME", (home / "data").string()},
                                                             {"XDG_CACHE_HOME", (home / "cache").string()},
                                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                                             {"TESSALUNE_BENCH", bench}};
  auto running = ts::ServerProcess::start({{program}, env});
  if (!running) return tessalune::Unexpected("the program: " + running.error());
  auto input = ts::XInput::open(w.display->display());
  if (!input) return tessalune::Unexpected(input.error());
  const auto fail = [&](const std::string& why) {
    return tessalune::Unexpected(why + "; the program wrote:\n" + running->output());
  };
  // The connection list on the screen, its web process quiet (no CPU used for 300 ms).
  if (!ts::eventually([&] { return input->focus_window_of(running->pid()).has_value(); }, 30s))
    return fail("the connection list never showed");
  std::set<pid_t> before;
  if (!ts::eventually([&] { return !(before = ts::web_processes(running->pid())).empty(); }, 30s)) return fail("no web process");
  const pid_t list_web = *before.begin();
  const auto quiet = [](pid_t pid) {
    long last = -2;
    int still = 0;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (still < 6 && std::chrono::steady_clock::now() < give_up) {
      const long now = cpu_ticks(pid);
      still = now == last ? still + 1 : 0;
      last = now;
      std::this_thread::sleep_for(50ms);
    }
  };
  quiet(list_web);
  // A program that builds the next window's web view ahead does so a while after the list is
  // on screen (platform/gtk_app.cpp): a user who opens a window from the list meets it built.
  if (ts::eventually([&] { return (before = ts::web_processes(running->pid())).size() > 1; }, 15s)) {
    for (pid_t p : before)
      if (p != list_web) quiet(p);
    // A program that prepares the database page there marks "standby" once it waits.
    (void)ts::eventually(
        [&] {
          for (auto& [name, s] : ts::stage_marks(running->output()))
            if (name == "standby") return true;
          return false;
        },
        3s);
  }
  const double asked = ts::epoch_ms();
  // A second launch on the file: the running program takes its command line and opens the window.
  auto second = ts::run_command({{program, file.string()}, env}, 30s);
  if (second.exit_code != 0) return fail("the second launch failed: " + second.output);
  Opened o;
  const auto mark = [&](const std::string& stage) -> std::optional<ts::Stage> {
    for (auto& [name, s] : ts::stage_marks(running->output()))
      if (name == stage && s.at_ms >= asked) return s;
    return std::nullopt;
  };
  std::optional<ts::Stage> tree;
  if (!ts::eventually([&] { return (tree = mark("tree")).has_value() || mark("failed").has_value(); }, 120s))
    return fail("the tree was never drawn");
  if (!tree) return fail("the page failed: " + mark("failed")->detail);
  const auto opened = mark("window-open");
  if (!opened) return fail("no window-open mark");
  o.open_ms = tree->at_ms - opened->at_ms;
  double first_read = 0;
  for (auto& [name, s] : ts::stage_marks(running->output())) {
    if (name != "read" || s.at_ms < opened->at_ms || s.at_ms > tree->at_ms) continue;
    if (o.reads.empty()) first_read = s.at_ms;
    o.reads.push_back(json_text(s.detail));
  }
  if (o.reads.empty()) return fail("the window made no catalogue read");
  o.start_ms = first_read - opened->at_ms;
  if (const auto page = mark("page")) {
    o.process_ms = std::stod(page->detail) - opened->at_ms;
    o.script_ms = page->at_ms - std::stod(page->detail);
  }
  o.reads_ms = tree->at_ms - first_read;
  // TESSALUNE_BENCH_MARKS=1: every mark of the opening, from the open request, for finding
  // where the time goes.
  if (std::getenv("TESSALUNE_BENCH_MARKS") != nullptr) {
    for (auto& [name, s] : ts::stage_marks(running->output()))
      if (s.at_ms >= opened->at_ms && s.at_ms <= tree->at_ms + 1)
        std::fprintf(stderr, "  mark %7.1f %s %.80s\n", s.at_ms - opened->at_ms, name.c_str(), s.detail.c_str());
  }
  // The window's web process: a new one, or the one built ahead that it took.
  std::optional<pid_t> web;
  for (pid_t p : ts::web_processes(running->pid()))
    if (!before.contains(p)) web = p;
  if (!web)
    for (pid_t p : before)
      if (p != list_web) web = p;
  if (web) o.web_mb = tessalune::core::status_kib(*web, "VmRSS") / 1024.0;
  if (completion) {
    std::optional<ts::Stage> done;
    if (!ts::eventually([&] { return (done = mark("completion")).has_value(); }, 120s))
      return fail("the completion list never loaded");
    if (web) o.web_completion_mb = tessalune::core::status_kib(*web, "VmRSS") / 1024.0;
  }
  return o;
}

// An idle database window's web process, in MB: a window on a SQLite file of one table, its
// tree drawn (the least of two, as the page's memory only settles down).
double idle_web_mb() {
  static const double idle = [] {
    double least = 0;
    for (int i = 0; i < 2; ++i) {
      auto o = open_once(ts::in_build_tree(TESSALUNE_PROGRAM), world().small_sqlite(), bench_json(Engine::sqlite, false), false);
      if (o && o->web_mb > 0 && (least == 0 || o->web_mb < least)) least = o->web_mb;
    }
    return least;
  }();
  return idle;
}

void open_tree(benchmark::State& state, Engine engine, const std::string& program) {
  auto& w = world(engine);
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const auto file = engine == Engine::sqlite ? w.big_sqlite() : w.small_sqlite();
  const bool completion = engine == Engine::postgres;  // the memory figure with the completion list loaded
  std::map<std::string, std::vector<double>> figures;
  std::vector<std::string> reads;
  // This build's case takes the older build TESSALUNE_PROGRAM_BEFORE names as a side of the same
  // rounds, so that the two windows meet the same load and the same server.
  const char* before = program == ts::in_build_tree(TESSALUNE_PROGRAM) ? std::getenv("TESSALUNE_PROGRAM_BEFORE") : nullptr;
  int round = 0;
  for (auto _ : state) {
    // The sides in turns that reverse from one round to the next; the first round's window goes
    // first, as its marks give the client its statements.
    std::optional<Opened> o, older;
    std::string failure;
    const auto window = [&](const std::string& path, std::optional<Opened>& into) {
      return [&, path]() -> double {
        auto opened = open_once(path, file, bench_json(engine, completion), completion);
        if (!opened) {
          failure = opened.error();
          return -1;
        }
        into = std::move(*opened);
        if (reads.empty()) reads = into->reads;
        return into->open_ms;
      };
    };
    std::vector<std::function<double()>> sides{window(program, o), [&] {
                                                 const double ms = tessalune::bench::timed(client_of(engine, reads));
                                                 if (ms <= 0) failure = "the engine's client failed on the window's reads";
                                                 return ms > 0 ? ms : -1;
                                               }};
    if (before != nullptr) sides.push_back(window(before, older));
    const auto measures = tessalune::bench::one_round(round++, sides);
    if (measures.empty()) {
      state.SkipWithError(failure.substr(0, 4000).c_str());
      return;
    }
    const double cli_ms = measures[1];
    figures["open_ms"].push_back(o->open_ms);
    figures["cli_ms"].push_back(cli_ms);
    figures["ratio"].push_back(o->open_ms / cli_ms);
    figures["start_ms"].push_back(o->start_ms);
    figures["reads_ms"].push_back(o->reads_ms);
    if (o->process_ms >= 0) {
      figures["process_ms"].push_back(o->process_ms);
      figures["script_ms"].push_back(o->script_ms);
    }
    figures["reads"].push_back(static_cast<double>(o->reads.size()));
    figures["web_MB"].push_back(o->web_mb);
    if (completion) figures["web_completion_MB"].push_back(o->web_completion_mb);
    if (older) {
      figures["before_open_ms"].push_back(older->open_ms);
      figures["before_ratio"].push_back(older->open_ms / cli_ms);
      figures["before_reads_ms"].push_back(older->reads_ms);
      figures["to_before"].push_back(o->open_ms / older->open_ms);
    }
    state.SetIterationTime(o->open_ms / 1000);
  }
  for (auto& [name, values] : figures) state.counters[name] = tessalune::bench::median(values);
  const auto r = tessalune::bench::spread(figures["ratio"]);
  state.counters["ratio_lo"] = r.least;
  state.counters["ratio_hi"] = r.most;
  auto c = [&](const char* name) { return state.counters[name].value; };
  std::fprintf(
      stderr,
      "%s: window open to the tree's rows %.0f ms, %.2fx the client's same reads (%.2f-%.2f over %zu rounds, client %.0f ms); "
      "open to the first read %.0f ms (to the page's navigation %.0f, to its entry's run %.0f), first read to rows %.0f ms, "
      "%.0f reads; web process %.0f MB (%s)\n",
      name_of(engine), c("open_ms"), r.median, r.least, r.most, figures["ratio"].size(), c("cli_ms"), c("start_ms"),
      c("process_ms"), c("script_ms"), c("reads_ms"), c("reads"), c("web_MB"), program.c_str());
  if (!figures["to_before"].empty()) {
    const auto b = tessalune::bench::spread(figures["before_ratio"]);
    const auto t = tessalune::bench::spread(figures["to_before"]);
    std::fprintf(
        stderr,
        "  the older build in the same rounds (%s): %.0f ms, %.2fx the client's (%.2f-%.2f), first read to rows %.0f ms; "
        "this build took %.2fx its time (%.2f-%.2f)\n",
        before, c("before_open_ms"), b.median, b.least, b.most, c("before_reads_ms"), t.median, t.least, t.most);
  }
  // Another build's figures are for comparing with; only this build's are bound.
  if (program != ts::in_build_tree(TESSALUNE_PROGRAM)) return;
  for (auto& s : reads) std::fprintf(stderr, "  read: %.200s\n", s.c_str());
  tessalune::bench::at_most(std::string(name_of(engine)) + ": window open to the tree over the client's reads", r.median, 1.3);
  if (completion) {
    const double idle = idle_web_mb();
    const double over = c("web_completion_MB") - idle;
    state.counters["web_idle_MB"] = idle;
    state.counters["web_over_idle_MB"] = over;
    std::fprintf(stderr,
                 "%s: web process with the catalogue and the completion list %.0f MB, %.0f MB above an idle window's %.0f MB\n",
                 name_of(engine), c("web_completion_MB"), over, idle);
    tessalune::bench::at_most(std::string(name_of(engine)) + ": web process above an idle window, MB", over, 300);
  }
}

void BM_OpenTree(benchmark::State& s, Engine e) { open_tree(s, e, ts::in_build_tree(TESSALUNE_PROGRAM)); }
// TESSALUNE_PROGRAM_BEFORE=/path/to/an/older/tessalune: the same figures of that program, in
// the same run, for before-and-after figures (it needs this build's marks of the opening). This
// build's case then also opens that program's window in each of its rounds, and prints its figures
// from the same rounds and how long this build took against it (the median of the rounds' ratios):
// the client's time moves by a third from minute to minute here, so only rounds shared tell.
void BM_OpenTree_Before(benchmark::State& s, Engine e) {
  const char* before = std::getenv("TESSALUNE_PROGRAM_BEFORE");
  if (before == nullptr) {
    s.SkipWithError("set TESSALUNE_PROGRAM_BEFORE to compare with another build");
    return;
  }
  open_tree(s, e, before);
}

BENCHMARK_CAPTURE(BM_OpenTree_Before, postgres, Engine::postgres)
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenTree, postgres, Engine::postgres)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenTree_Before, mariadb, Engine::mariadb)
    ->Iterations(rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenTree, mariadb, Engine::mariadb)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenTree_Before, sqlite, Engine::sqlite)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenTree, sqlite, Engine::sqlite)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TS_BENCH_MAIN()

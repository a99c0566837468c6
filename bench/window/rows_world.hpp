#pragma once
// What the real-window benchmarks of a rows table share: the table filled in each engine, a
// command timed beside the program, and the world they run in (a private X server, a folder and
// a PostgreSQL server, with one SQLite file and one PostgreSQL database per size of the table).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/servers.hpp"
#include "testsupport/testsupport.hpp"
#include "testsupport/window_run.hpp"

namespace tessalune::bench {

// The table of both engines: an integer key, a 20-character text, a real, a date as text and a
// 40-character text.
inline std::string sqlite_fill(int n) {
  return "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, day TEXT, note TEXT);"
         "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
         std::to_string(n) +
         ") INSERT INTO t SELECT i, printf('name %015d', i), i * 0.25, date('2000-01-01', '+' || (i % 10000) || ' days'), "
         "printf('note %035d', i * 7919 % 1000003) FROM g;";
}
inline std::string postgres_fill(int n) {
  return "CREATE TABLE t AS SELECT g AS id, 'name ' || lpad(g::text, 15, '0') AS name, g * 0.25::float8 AS amount, "
         "to_char(DATE '2000-01-01' + g % 10000, 'YYYY-MM-DD') AS day, 'note ' || lpad((g::bigint * 7919 % 1000003)::text, 35, "
         "'0') AS note FROM generate_series(1, " +
         std::to_string(n) + ") g";
}

// The wide table of both engines: the five columns above four times over (id, name, amount, day,
// note, then id2 ... note2, and so on to note4), twenty columns of the same values a row.
inline std::string sqlite_fill_wide(int n) {
  std::string columns = "id INTEGER PRIMARY KEY, name TEXT, amount REAL, day TEXT, note TEXT";
  std::string values =
      "i, printf('name %015d', i), i * 0.25, date('2000-01-01', '+' || (i % 10000) || ' days'), "
      "printf('note %035d', i * 7919 % 1000003)";
  for (int k = 2; k <= 4; ++k) {
    const auto s = std::to_string(k);
    columns += ", id" + s + " INTEGER, name" + s + " TEXT, amount" + s + " REAL, day" + s + " TEXT, note" + s + " TEXT";
    values +=
        ", i, printf('name %015d', i), i * 0.25, date('2000-01-01', '+' || (i % 10000) || ' days'), "
        "printf('note %035d', i * 7919 % 1000003)";
  }
  return "CREATE TABLE t(" + columns +
         ");"
         "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
         std::to_string(n) + ") INSERT INTO t SELECT " + values + " FROM g;";
}
inline std::string postgres_fill_wide(int n) {
  std::string columns;
  for (int k = 1; k <= 4; ++k) {
    const auto s = k == 1 ? std::string() : std::to_string(k);
    if (k > 1) columns += ", ";
    columns += "g AS id" + s + ", 'name ' || lpad(g::text, 15, '0') AS name" + s + ", g * 0.25::float8 AS amount" + s +
               ", to_char(DATE '2000-01-01' + g % 10000, 'YYYY-MM-DD') AS day" + s +
               ", 'note ' || lpad((g::bigint * 7919 % 1000003)::text, 35, '0') AS note" + s;
  }
  return "CREATE TABLE t AS SELECT " + columns + " FROM generate_series(1, " + std::to_string(n) + ") g";
}

// Wall time in ms of a command, its standard output into `out` (or thrown away); -1 when it
// failed.
inline double timed(const std::vector<std::string>& argv, const std::string& out = "") {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int to = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(to, 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One table of the world: `rows` rows of 5 columns (the table above) or 20 (the wide one), in
// a SQLite file and, unless `sqlite_only`, a PostgreSQL database.
struct RowsTable {
  RowsTable(int rows, int columns = 5, bool sqlite_only = false) : rows(rows), columns(columns), sqlite_only(sqlite_only) {}
  int rows;
  int columns;
  bool sqlite_only;
};

// `error` says what could not be made (empty when all was).
struct RowsWorld {
  std::optional<testsupport::PrivateDisplay> display;
  std::optional<testsupport::TempDir> dir;
  std::optional<testsupport::PostgresServer> pg;
  std::string error;

  // The SQLite file and the PostgreSQL database of the table of `n` rows (of 20 columns where
  // `columns` says so).
  std::filesystem::path file(int n, int columns = 5) const {
    return dir->path() / ((columns == 5 ? "t" : "w") + std::to_string(n) + ".db");
  }
  static std::string database(int n, int columns = 5) { return (columns == 5 ? "b" : "w") + std::to_string(n); }

  RowsWorld(const std::string& name, const std::vector<RowsTable>& tables) {
    auto d = testsupport::PrivateDisplay::start();
    if (!d) {
      error = d.error();
      return;
    }
    display.emplace(std::move(*d));
    dir.emplace("tessalune-" + name);
    auto server = testsupport::PostgresServer::start({name});
    if (!server) {
      error = server.error();
      return;
    }
    pg.emplace(std::move(*server));
    for (const auto& t : tables) {
      const bool wide = t.columns != 5;
      auto made = testsupport::run_command(
          {{"sqlite3", file(t.rows, t.columns).string(), wide ? sqlite_fill_wide(t.rows) : sqlite_fill(t.rows)}});
      if (made.exit_code != 0) error = "sqlite3: " + made.output;
      if (t.sqlite_only) continue;
      const auto db = database(t.rows, t.columns);
      auto created = pg->psql({"-d", "postgres", "-c", "CREATE DATABASE " + db});
      auto filled = pg->psql({"-d", db, "-c", wide ? postgres_fill_wide(t.rows) : postgres_fill(t.rows)});
      if (created.exit_code != 0 || filled.exit_code != 0) error = "psql: " + created.output + filled.output;
    }
  }
};

}  // namespace tessalune::bench

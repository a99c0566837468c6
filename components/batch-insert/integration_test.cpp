// Generated inserts run by real databases: a PostgreSQL 15 and a MariaDB 10.11 started here in
// temporary folders on loopback, and the bundled SQLite in memory. Every value kind goes into a
// column of its natural type, and a quoted text full of quotes, backslashes and statement
// enders comes back byte for byte, so no value can leave its literal in any of the families.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch-insert/lib.hpp"
#include "core/runtime.hpp"
#include "testsupport/servers.hpp"

namespace tessalune::batch_insert {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;

// Tries to end its literal in every way the families know.
constexpr std::string_view tricky = R"(O'Brien \ '); DROP TABLE t; -- \' '' \\' "x" ` ;)";
constexpr std::uint64_t rows = 1000;

// Upper case, because the result is compared with MariaDB's HEX() and with an upper() around
// PostgreSQL's encode(). The loop takes unsigned char so that a byte of 0x80 or more cannot give a
// negative index. The quote character, 0x27, becomes "27".
std::string hex_of(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

InsertColumn column(std::string name, std::vector<InsertValue> values) { return {std::move(name), std::move(values)}; }

// One column per kind, in the order of the tables below.
BatchInsertOptions every_kind(std::string custom) {
  // `f` and `n` have two alternatives each, so their rows also cover the draw between them. The
  // flag in Custom decides between a quoted text (false) and one written as it stands (true), so
  // both alternatives of `n` end up as NULL. `skipped` has none and is left out of the INSERT, and
  // the database fills it in.
  BatchInsertOptions o;
  o.entry = "t";
  o.count = rows;
  o.columns = {
      column("id", {RandomInteger{INT64_MIN, INT64_MAX}}),
      column("f", {RandomFloat{-1000.0f, 1000.0f, std::nullopt}, RandomFloat{0.0f, 0.000001f, std::nullopt}}),
      column("txt", {RandomText{0, 20}}),
      column("b", {RandomBoolean{}}),
      column("u", {RandomUuid{}}),
      column("e", {RandomEmail{}}),
      column("ip", {RandomIpAddress{IpVersion::Any}}),
      column("d", {RandomDate{}}),
      column("tm", {RandomTime{}}),
      column("dt", {RandomDatetime{}}),
      column("s", {RandomUnixTimestamp{false}}),
      column("ms", {RandomUnixTimestamp{true}}),
      column("c", {Custom{std::move(custom), false}}),
      column("r", {Default{}}),
      column("n", {Null{}, Custom{"NULL", true}}),
      column("skipped", {}),
  };
  return o;
}

// ---- PostgreSQL --------------------------------------------------------------------------------

class Postgres {
 public:
  // One server for all PostgreSQL cases, started at the first call. If the start failed, `error`
  // holds the reason and `server_` is empty, so a case checks `error` before it calls psql() or
  // dir().
  static Postgres& get() {
    static Postgres server;
    return server;
  }
  std::string error;

  ts::CommandResult psql(std::vector<std::string> args) const {
    // Unaligned output without headers: one line per row, with the fields parted by bars, as the
    // expected text in the check is written.
    args.insert(args.begin(), "-At");
    return server_->psql(std::move(args));
  }
  const fs::path& dir() const { return server_->dir(); }

 private:
  Postgres() {
    // The database encoding is fixed here so that it does not depend on the locale of the machine.
    auto started = ts::PostgresServer::start({.prefix = "batch-insert-pg", .initdb_args = {"-E", "UTF8"}});
    if (!started) {
      error = started.error();
      return;
    }
    server_.emplace(std::move(*started));
  }

  std::optional<ts::PostgresServer> server_;
};

TEST(BatchInsertPostgres, ExportAndBatchesRunWithEveryKind) {
  auto& pg = Postgres::get();
  ASSERT_EQ(pg.error, "");
  // `r` gets its value from the DEFAULT keyword in each row, while `skipped` has no default and
  // must come out as NULL.
  const std::string table =
      "DROP TABLE IF EXISTS t; CREATE TABLE t (id bigint, f real, txt text, b boolean, u uuid, e text, ip inet, "
      "d date, tm time, dt timestamp, s bigint, ms bigint, c text, r text DEFAULT 'dflt', n text, skipped text)";
  ASSERT_EQ(pg.psql({"-c", table}).exit_code, 0);

  ts::TempDir files("batch-insert-files");
  const auto path = (files / "export.sql").string();
  auto done = core::run_until_complete(sql_export_batch_insert(path, every_kind(std::string(tricky))));
  ASSERT_TRUE(done.has_value()) << done.error();
  auto run = pg.psql({"-f", path});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  // The run's statements: 250 rows as 100, 100 and 50.
  auto g = batch_insert_generator_new(every_kind(std::string(tricky)), literal_style(query::Dialect::postgresql));
  ASSERT_TRUE(g.has_value());
  // The batches go into the table the export has already filled, so the totals below cover both
  // ways of producing statements.
  InsertBatches batches(std::move(*g), INSERT_BATCH_ROWS, 250);
  while (auto statement = batches.next_insert_batch()) {
    auto one = pg.psql({"-c", *statement});
    ASSERT_EQ(one.exit_code, 0) << one.output;
  }

  // The text is compared as hex so that its quotes and backslashes cannot blur the output line.
  // The row count is 1000 from the export plus 250 from the batches, and one distinct `c` means
  // that no row altered the text. bool_and is true only if the condition holds in every row. The
  // final 2 says that IPv4 and IPv6 addresses both occurred.
  auto check = pg.psql({"-c",
                        "SELECT count(*), count(DISTINCT c), min(upper(encode(convert_to(c, 'UTF8'), 'hex'))), "
                        "bool_and(r = 'dflt'), bool_and(n IS NULL), bool_and(skipped IS NULL), "
                        "bool_and(f BETWEEN -1000 AND 1000), bool_and(d BETWEEN '1900-01-01' AND '2100-12-31'), "
                        "bool_and(ms BETWEEN 0 AND 4102444800000), count(DISTINCT family(ip)) FROM t"});
  ASSERT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(check.output, "1250|1|" + hex_of(tricky) + "|t|t|t|t|t|t|2\n");
}

TEST(BatchInsertPostgres, ZeroRowExportIsARunnableFile) {
  auto& pg = Postgres::get();
  ASSERT_EQ(pg.error, "");
  ts::TempDir files("batch-insert-files");
  const auto path = (files / "empty.sql").string();
  auto options = every_kind("x");
  // With no rows the export leaves out even the INSERT header, so psql is given an empty file and
  // has nothing to reject.
  options.count = 0;
  ASSERT_TRUE(core::run_until_complete(sql_export_batch_insert(path, std::move(options))).has_value());
  auto run = pg.psql({"-f", path});
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// ---- MariaDB -----------------------------------------------------------------------------------

class MariaDb {
 public:
  // Shared and checked like Postgres::get(); here `error` also covers a failed CREATE DATABASE.
  static MariaDb& get() {
    static MariaDb server;
    return server;
  }
  std::string error;

  // Prints rows without headers and with tabs between fields, and works in database `t`, which
  // must therefore exist already.
  ts::CommandResult sql(const std::string& text) const { return server_->client({"-N", "-B", "-D", "t", "-e", text}); }

 private:
  MariaDb() {
    auto started = ts::MariaDbServer::start({.prefix = "batch-insert-my"});
    if (!started) {
      error = started.error();
      return;
    }
    server_.emplace(std::move(*started));
    // Goes straight to client(), because sql() selects the database that is only being created
    // here.
    auto made = server_->client({"-e", "CREATE DATABASE t"});
    if (made.exit_code != 0) error = "CREATE DATABASE failed: " + made.output;
  }

  std::optional<ts::MariaDbServer> server_;
};

TEST(BatchInsertMariaDb, BackslashEscapesAndNulStayInTheirLiteral) {
  auto& my = MariaDb::get();
  ASSERT_EQ(my.error, "");
  ASSERT_EQ(my.sql("CREATE TABLE t (id bigint, f float, txt text, b boolean, u uuid, e text, ip varchar(45), d date, "
                   "tm time, dt datetime, s bigint, ms bigint, c text, r text DEFAULT 'dflt', n text, skipped text)")
                .exit_code,
            0);
  // A NUL has an escape here, so the text may hold one.
  const std::string custom = std::string(tricky) + std::string("\0end", 4);
  ts::TempDir files("batch-insert-files");
  const auto path = (files / "export.sql").string();
  // The style is named here, since the NUL in the text can only be written where backslash escapes
  // exist.
  auto done = core::run_until_complete(sql_export_batch_insert(path, every_kind(custom), literal_style(query::Dialect::mysql)));
  ASSERT_TRUE(done.has_value()) << done.error();
  auto run = my.sql("source " + path);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  // The same text under NO_BACKSLASH_ESCAPES cannot end its literal either: the doubled quotes
  // keep it inside (its backslashes then read as written, twice).
  auto g = batch_insert_generator_new(every_kind(std::string(tricky)), LiteralStyle::backslash);
  ASSERT_TRUE(g.has_value());
  // A fixed seed gives the same row on each run, so a failure can be repeated.
  auto r = RandomSource::seeded(1);
  // The mode is set in the same client call as the INSERT, because it lasts only as long as its
  // connection.
  auto strict = my.sql("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'; " + build_insert_statement(*g, 1, r));
  ASSERT_EQ(strict.exit_code, 0) << strict.output;

  // min() over a comparison stands in for bool_and: it is 1 only if the comparison holds in every
  // row. The filter on HEX(c) keeps the exported rows and drops the one inserted under the strict
  // mode, whose text differs.
  auto check = my.sql(
      "SELECT count(*), count(DISTINCT c), min(HEX(c)), min(r = 'dflt'), min(n IS NULL), min(skipped IS NULL), "
      "min(d BETWEEN '1900-01-01' AND '2100-12-31'), min(ms BETWEEN 0 AND 4102444800000) FROM t WHERE id IS NOT NULL "
      "AND c <> '' AND HEX(c) = '" +
      hex_of(custom) + "'");
  ASSERT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(check.output, "1000\t1\t" + hex_of(custom) + "\t1\t1\t1\t1\t1\n");
  auto total = my.sql("SELECT count(*) FROM t");
  // The 1000 exported rows and the one strict row: that INSERT added exactly one row, and the DROP
  // TABLE inside the text never ran.
  EXPECT_EQ(total.output, "1001\n");
}

// ---- SQLite ------------------------------------------------------------------------------------

TEST(BatchInsertSqlite, StatementsRunAndTextsComeBack) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Gives "ok" or SQLite's message, so a failed check shows the reason. The message is copied
  // before it is freed; sqlite3_free accepts null, which is what a success leaves.
  auto exec = [db](const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    return rc == SQLITE_OK ? std::string("ok") : text;
  };
  ASSERT_EQ(exec("CREATE TABLE t (id INTEGER, f REAL, txt TEXT, b BOOLEAN, u TEXT, e TEXT, ip TEXT, d TEXT, tm TEXT, "
                 "dt TEXT, s INTEGER, ms INTEGER, c TEXT, r TEXT DEFAULT 'dflt', n TEXT, skipped TEXT)"),
            "ok");
  // SQLite has no DEFAULT inside VALUES: that column is left without alternatives here.
  auto options = every_kind(std::string(tricky));
  // Without alternatives the column drops out of the INSERT, so SQLite fills in the declared
  // default and the check for 'dflt' below still holds.
  for (auto& c : options.columns)
    if (c.name == "r") c.values.clear();
  auto g = batch_insert_generator_new(std::move(options), literal_style(query::Dialect::sqlite));
  ASSERT_TRUE(g.has_value());
  // In batches of 100, the 1000 rows make ten statements.
  InsertBatches batches(std::move(*g), INSERT_BATCH_ROWS, rows);
  while (auto statement = batches.next_insert_batch()) ASSERT_EQ(exec(*statement), "ok");

  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT count(*), count(DISTINCT c), min(c), min(r = 'dflt'), min(n IS NULL), "
                               "min(typeof(id) = 'integer'), min(typeof(f) = 'real' OR typeof(f) = 'integer') FROM t",
                               -1, &q, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(q, 0), static_cast<std::int64_t>(rows));
  EXPECT_EQ(sqlite3_column_int64(q, 1), 1);
  // The pointer belongs to the statement and is valid only until the next step or finalize, so the
  // text is copied at once, with its byte count and not up to a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 2)), sqlite3_column_bytes(q, 2)), tricky);
  for (int i = 3; i <= 6; ++i) EXPECT_EQ(sqlite3_column_int(q, i), 1) << i;
  // A statement still open would make sqlite3_close refuse with SQLITE_BUSY, so it is finalized
  // first.
  sqlite3_finalize(q);
  sqlite3_close(db);

  // A NUL would cut SQLite's statement short: refused before any statement exists.
  auto refused = batch_insert_generator_new(every_kind(std::string("a\0b", 3)), LiteralStyle::standard);
  // The length 3 keeps the NUL inside the string; built from the bare literal it would be just "a"
  // and pass.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Custom of column `c`: the text holds a NUL character, which a string of this database cannot hold");
}

}  // namespace
}  // namespace tessalune::batch_insert

// The SQLite and SQLCipher driver libraries through their `ts_` C interface alone, loaded the
// way the program loads them (dlopen, local symbols), on real database files.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dylib/driver_test_support.hpp"
#include "sqlite/driver_abi.h"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace {

using Cell = std::variant<std::monostate, std::int64_t, double, std::string /*text*/, std::vector<unsigned char> /*blob*/>;

// The SQLite family's value kinds as the tests compare them.
struct SqliteCells {
  using Cell = ::Cell;
  using Meta = TsSqliteQueryMeta;
  static Cell cell(const TsDriverValue& v) {
    switch (v.kind) {
      case TS_SQLITE_NULL: return {};
      case TS_SQLITE_INTEGER: return v.payload.i64;
      case TS_SQLITE_REAL: return v.payload.f64;
      case TS_SQLITE_TEXT: return std::string(v.len ? v.payload.data : "", v.len);
      case TS_SQLITE_BLOB: return std::vector<unsigned char>(v.payload.data, v.payload.data + v.len);
    }
    ADD_FAILURE() << "kind " << v.kind;
    return {};
  }
};
using Result = tessalune::dylib::testing::DriverResult<Cell>;

class Driver : public tessalune::dylib::testing::DriverClient<SqliteCells> {
 public:
  using DriverClient::DriverClient;

  // Opens a connection; the error text on failure.
  std::variant<void*, std::string> connect(const std::string& path, bool read_only,
                                           std::optional<std::string> key = std::nullopt) const {
    TsSqlCipherConnectArgs args{};
    args.path = {path.data(), path.size()};
    args.read_only = read_only ? 1 : 0;
    if (key) args.key = {key->data(), key->size()};
    return made([&](TsDriverStr* error) { return fn<TsSqliteConnectFn>("ts_connect")(&args, error); });
  }

  std::optional<std::string> transaction(void* connection, const std::vector<std::string>& list) const {
    std::vector<TsDriverStr> statements;
    for (const auto& s : list) statements.push_back({s.data(), s.size()});
    return done([&](TsDriverStr* error) {
      fn<TsTransactionFn>("ts_transaction")(connection, statements.data(), statements.size(), error);
    });
  }

  // Through ts_query_into: the rows as the sink took them. With `stop_after`, the sink answers
  // 0 to the row after that many; `stopped` learns whether the driver said it stopped.
  std::variant<Result, std::string> query_into(void* connection, std::string_view sql,
                                               std::optional<std::uint64_t> stop_after = {}, bool* stopped = nullptr) const {
    struct Sink {
      Result out;
      std::uint64_t width = 0, row = 0, cell = 0, begun = 0;
      std::optional<std::uint64_t> stop_after;
    } sink;
    sink.stop_after = stop_after;
    const TsRowSink calls{&sink,
                          [](void* s, std::uint64_t n) {
                            auto& k = *static_cast<Sink*>(s);
                            k.out.columns.clear();
                            k.out.rows.clear();
                            k.width = n;
                            k.cell = n;  // no row open
                            ++k.begun;
                          },
                          [](void* s, const TsDriverColumn* c) {
                            static_cast<Sink*>(s)->out.columns.emplace_back(std::string(c->name.data, c->name.len),
                                                                            std::string(c->type.data, c->type.len));
                          },
                          [](void* s) -> int {
                            auto& k = *static_cast<Sink*>(s);
                            EXPECT_EQ(k.cell, k.width) << "every cell of the row before";
                            if (k.stop_after && k.out.rows.size() == *k.stop_after) return 0;
                            k.out.rows.emplace_back();
                            k.cell = 0;
                            return 1;
                          },
                          [](void* s, const TsDriverValue* v) {
                            auto& k = *static_cast<Sink*>(s);
                            ++k.cell;
                            k.out.rows.back().push_back(SqliteCells::cell(*v));
                          }};
    TsDriverStr text{sql.data(), sql.size()};
    TsDriverStr error{};
    std::uint64_t affected = 99;
    std::uint8_t stop = 2;  // the driver must say
    fn<TsSqliteQueryIntoFn>("ts_query_into")(connection, &text, &calls, &affected, &stop, &error);
    EXPECT_LE(stop, 1);
    if (stopped) *stopped = stop == 1;
    if (stop == 1) {
      EXPECT_EQ(error.data, nullptr);
      return std::string("stopped");
    }
    if (error.data) return take_error(error);
    if (!sink.out.rows.empty()) {
      EXPECT_EQ(sink.cell, sink.width) << "every cell of the last row";
    }
    sink.out.rows_affected = affected;
    return sink.out;
  }
};

struct Flavour {
  const char* name;
  std::string file;
  std::optional<std::string> key;
};

class SqliteFamilyDriver : public ::testing::TestWithParam<Flavour> {
 protected:
  Driver driver{GetParam().file};
  tessalune::testsupport::TempDir dir{"ts-sqlite-driver"};

  void* open(bool read_only = false) {
    auto c = driver.connect((dir / "db.sqlite").string(), read_only, GetParam().key);
    if (auto* message = std::get_if<std::string>(&c)) {
      ADD_FAILURE() << *message;
      return nullptr;
    }
    return std::get<void*>(c);
  }
};

TEST_P(SqliteFamilyDriver, ExportsOnlyItsCInterface) {
  ASSERT_NE(driver.handle(), nullptr) << dlerror();
  for (const char* name :
       {"ts_connect", "ts_execute", "ts_query", "ts_query_meta", "ts_query_column", "ts_query_value", "ts_query_release",
        "ts_free_query", "ts_free_error", "ts_transaction", "ts_close", "ts_interrupt", "ts_query_within", "ts_query_into"})
    EXPECT_NE(dlsym(driver.handle(), name), nullptr) << name;
  // The engine inside must not be reachable, or a driver could bind to the program's SQLite.
  for (const char* name : {"sqlite3_open_v2", "sqlite3_libversion", "sqlite3_key_v2", "collect"})
    EXPECT_EQ(dlsym(driver.handle(), name), nullptr) << name;
}

TEST_P(SqliteFamilyDriver, QueryCopiesEveryValueKindAndColumn) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c,
                           "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n);"
                           "INSERT INTO t VALUES (-9223372036854775808, 1.5, 'héllo', x'00ff', NULL);"
                           "INSERT INTO t VALUES (7, -0.25, '', x'', 3);"),
            std::nullopt);
  auto r = driver.query(c, "SELECT * FROM t ORDER BY i");
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  const auto& result = std::get<Result>(r);
  using Columns = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(result.columns, (Columns{{"i", "INTEGER"}, {"r", "REAL"}, {"s", "TEXT"}, {"b", "BLOB"}, {"n", ""}}));
  ASSERT_EQ(result.rows.size(), 2u);
  EXPECT_EQ(result.rows[0], (std::vector<Cell>{std::int64_t{INT64_MIN}, 1.5, std::string("héllo"),
                                               std::vector<unsigned char>{0x00, 0xff}, Cell{}}));
  // Zero-length texts and blobs keep their kind.
  EXPECT_EQ(result.rows[1],
            (std::vector<Cell>{std::int64_t{7}, -0.25, std::string(), std::vector<unsigned char>{}, std::int64_t{3}}));
  EXPECT_EQ(result.rows_affected, 0u) << "a SELECT changes nothing";
  driver.close(c);
}

// Rows are stored packed, one after another, and found by walking a row; reading out of
// order must find the same cells as reading in order, across region growth and long values.
TEST_P(SqliteFamilyDriver, CellsReadInAnyOrderMatchTheRows) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c,
                           "CREATE TABLE t(a, b, c);"
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                           "INSERT INTO t SELECT CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN i WHEN 2 THEN i * 0.5 "
                           "ELSE zeroblob(i % 7) END, printf('%.*c', i % 300, 'x'), -i FROM n;"),
            std::nullopt);
  auto r = driver.query(c, "SELECT * FROM t");
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  const auto& rows = std::get<Result>(r).rows;
  ASSERT_EQ(rows.size(), 5000u);

  TsDriverStr text{"SELECT * FROM t", 15};
  TsDriverStr error{};
  void* q = driver.fn<TsSqliteQueryFn>("ts_query")(c, &text, &error);
  ASSERT_EQ(error.data, nullptr);
  auto value = driver.fn<TsQueryValueFn>("ts_query_value");
  auto cell_at = [&](std::uint64_t row, std::uint64_t column) -> Cell {
    TsDriverValue v{};
    value(&v, q, row, column);
    switch (v.kind) {
      case TS_SQLITE_INTEGER: return v.payload.i64;
      case TS_SQLITE_REAL: return v.payload.f64;
      case TS_SQLITE_TEXT: return std::string(v.len ? v.payload.data : "", v.len);
      case TS_SQLITE_BLOB: return std::vector<unsigned char>(v.payload.data, v.payload.data + v.len);
      default: return Cell{};
    }
  };
  for (std::uint64_t row = rows.size(); row-- > 0;)
    for (std::uint64_t column = 3; column-- > 0;) ASSERT_EQ(cell_at(row, column), rows[row][column]) << row << "," << column;
  // Skipping within a row, going back in it, and jumping between rows.
  const std::pair<std::uint64_t, std::uint64_t> jumps[] = {{7, 2}, {7, 0}, {7, 1}, {4999, 1}, {3, 2}, {4, 0}, {4, 2}};
  for (auto [row, column] : jumps) EXPECT_EQ(cell_at(row, column), rows[row][column]) << row << "," << column;
  // Outside the result: null.
  EXPECT_EQ(cell_at(5000, 0), Cell{});
  EXPECT_EQ(cell_at(0, 3), Cell{});
  driver.fn<TsFreeQueryFn>("ts_free_query")(q);
  driver.close(c);
}

// Reading in order while letting go of the rows read keeps every row not yet read whole, at
// whatever point the release falls (inside a page, a long value, or past the end).
TEST_P(SqliteFamilyDriver, RowsReadInOrderSurviveTheReleaseOfThoseBefore) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c,
                           "CREATE TABLE t(a, b);"
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
                           "INSERT INTO t SELECT i, printf('%.*c', (i * 37) % 5000, 'y') FROM n;"),
            std::nullopt);
  auto r = driver.query(c, "SELECT * FROM t");
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  const auto& rows = std::get<Result>(r).rows;
  ASSERT_EQ(rows.size(), 20000u);
  for (std::uint64_t every : {1u, 7u, 1000u}) {
    TsDriverStr text{"SELECT * FROM t", 15};
    TsDriverStr error{};
    void* q = driver.fn<TsSqliteQueryFn>("ts_query")(c, &text, &error);
    ASSERT_EQ(error.data, nullptr);
    auto value = driver.fn<TsQueryValueFn>("ts_query_value");
    auto release = driver.fn<TsQueryReleaseFn>("ts_query_release");
    for (std::uint64_t row = 0; row < rows.size(); ++row) {
      TsDriverValue a{}, b{};
      value(&a, q, row, 0);
      value(&b, q, row, 1);
      ASSERT_EQ(Cell(a.payload.i64), rows[row][0]) << every << ": " << row;
      ASSERT_EQ(Cell(std::string(b.len ? b.payload.data : "", b.len)), rows[row][1]) << every << ": " << row;
      if ((row + 1) % every == 0) release(q, row + 1);
    }
    release(q, rows.size() + 5);
    driver.fn<TsFreeQueryFn>("ts_free_query")(q);
  }
  driver.close(c);
}

TEST_P(SqliteFamilyDriver, StatementsWithoutResultReportChangedRows) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t(x); INSERT INTO t VALUES (1),(2),(3);"), std::nullopt);
  auto r = driver.query(c, "UPDATE t SET x = x + 1 WHERE x > 1");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_TRUE(std::get<Result>(r).columns.empty());
  EXPECT_TRUE(std::get<Result>(r).rows.empty());
  EXPECT_EQ(std::get<Result>(r).rows_affected, 2u);
  // An empty result keeps its columns.
  r = driver.query(c, "SELECT x AS only FROM t WHERE 0");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).columns.size(), 1u);
  EXPECT_TRUE(std::get<Result>(r).rows.empty());
  driver.close(c);
}

TEST_P(SqliteFamilyDriver, FailuresComeBackAsEngineMessages) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* sql;
    const char* message;
  };
  for (auto [sql, message] :
       {Case{"SELEC 1", "near \"SELEC\": syntax error"}, Case{"SELECT * FROM missing", "no such table: missing"},
        Case{"SELECT 1; SELECT nope", "no such column: nope"}}) {
    EXPECT_EQ(driver.execute(c, sql), message) << sql;
    auto r = driver.query(c, sql);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << sql;
    EXPECT_EQ(std::get<std::string>(r), message);
  }
  driver.close(c);
}

TEST_P(SqliteFamilyDriver, TransactionRollsBackWhenAStatementFails) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t(x UNIQUE)"), std::nullopt);
  EXPECT_EQ(driver.transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (1)"}), "UNIQUE constraint failed: t.x");
  auto r = driver.query(c, "SELECT count(*) FROM t");
  EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{std::int64_t{0}});
  EXPECT_EQ(driver.transaction(c, {}), std::nullopt) << "an empty list is an empty transaction";
  EXPECT_EQ(driver.transaction(c, {"INSERT INTO t VALUES (1)", "INSERT INTO t VALUES (2)"}), std::nullopt);
  r = driver.query(c, "SELECT count(*) FROM t");
  EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{std::int64_t{2}});
  // The connection is usable after a failed transaction: no transaction was left open.
  EXPECT_EQ(driver.execute(c, "BEGIN; COMMIT;"), std::nullopt);
  driver.close(c);
}

TEST_P(SqliteFamilyDriver, ReadOnlyConnectionsRefuseWrites) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t(x)"), std::nullopt);
  driver.close(c);
  c = open(/*read_only=*/true);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(driver.execute(c, "INSERT INTO t VALUES (1)"), "attempt to write a readonly database");
  driver.close(c);
  // Read-only never creates a missing file.
  auto missing = driver.connect((dir / "absent.db").string(), true, GetParam().key);
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "unable to open database file");
}

// A file of thousands of tables has its schema read with name tables that grow with it (the
// engine otherwise holds them at 64 buckets, and the read walks long chains for every name), and
// every name is still found, in any letter case, once the file is opened again.
TEST_P(SqliteFamilyDriver, AFileOfThousandsOfTablesFindsEachByNameAfterItsSchemaIsRead) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  auto options = driver.query(c, "SELECT compile_options FROM pragma_compile_options WHERE compile_options LIKE 'MALLOC_SOFT%'");
  ASSERT_TRUE(std::holds_alternative<Result>(options)) << std::get<std::string>(options);
  EXPECT_EQ(std::get<Result>(options).rows, (std::vector<std::vector<Cell>>{{std::string("MALLOC_SOFT_LIMIT=0")}}));
  constexpr int tables = 2000;
  std::string create = "BEGIN;";
  for (int t = 0; t < tables; ++t)
    create += "CREATE TABLE Tab" + std::to_string(t) + " (id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX ix" + std::to_string(t) +
              " ON Tab" + std::to_string(t) + "(v);";
  create += "COMMIT;";
  ASSERT_EQ(driver.execute(c, create), std::nullopt);
  driver.close(c);

  c = open(/*read_only=*/true);
  ASSERT_NE(c, nullptr);
  for (int t : {0, 1, 999, 1024, 1999}) {
    const std::string name = "tAB" + std::to_string(t);
    auto r = driver.query(c, "SELECT count(*) FROM " + name + " INDEXED BY IX" + std::to_string(t) + " WHERE v IS NULL");
    ASSERT_TRUE(std::holds_alternative<Result>(r)) << name << ": " << std::get<std::string>(r);
    EXPECT_EQ(std::get<Result>(r).rows, (std::vector<std::vector<Cell>>{{std::int64_t{0}}})) << name;
  }
  auto missing = driver.query(c, "SELECT * FROM tab2000");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "no such table: tab2000");
  driver.close(c);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SqliteFamilyDriver,
    ::testing::Values(Flavour{"sqlite", tessalune::testsupport::in_build_tree(SQLITE_DRIVER_FILE), std::nullopt},
                      Flavour{"sqlcipher", tessalune::testsupport::in_build_tree(SQLCIPHER_DRIVER_FILE), "correct horse"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Told a byte limit, the driver stops stepping once the rows it keeps pass it: a cross join that
// could never be held (a billion rows) comes back at once, over the limit, with nothing left to
// free, and the connection goes on. A result under the limit is the one ts_query gives.
TEST_P(SqliteFamilyDriver, AResultPastTheByteLimitStopsStepping) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c,
                           "CREATE TABLE t(x INTEGER, s TEXT);"
                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 1000) "
                           "INSERT INTO t SELECT x, printf('%.20c', 'x') FROM n;"),
            std::nullopt);
  constexpr std::uint64_t limit = 1 << 20;
  for (const char* sql : {"SELECT a.x, b.s, c.x FROM t a, t b, t c",
                          // The rows of an earlier statement in the text are not kept.
                          "SELECT 1; SELECT a.s, b.s FROM t a, t b, t c",
                          // A recursive query without an end, whose rows only the limit stops.
                          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n"}) {
    bool over = false;
    auto stopped = driver.query(c, sql, limit, &over);
    EXPECT_TRUE(over) << sql;
  }
  auto counted = driver.query(c, "SELECT count(*) FROM t", limit);
  ASSERT_TRUE(std::holds_alternative<Result>(counted)) << std::get<std::string>(counted);
  EXPECT_EQ(std::get<Result>(counted).rows.at(0).at(0), Cell{std::int64_t{1000}});

  const char* under = "SELECT a.x, b.s FROM t a, t b WHERE a.x <= 20 ORDER BY a.x, b.x";
  bool over = true;
  auto limited = driver.query(c, under, limit, &over);
  auto whole = driver.query(c, under);
  EXPECT_FALSE(over);
  ASSERT_TRUE(std::holds_alternative<Result>(limited)) << std::get<std::string>(limited);
  ASSERT_TRUE(std::holds_alternative<Result>(whole)) << std::get<std::string>(whole);
  EXPECT_EQ(std::get<Result>(limited).rows.size(), 20000u);
  EXPECT_EQ(std::get<Result>(limited).rows, std::get<Result>(whole).rows);
  EXPECT_EQ(std::get<Result>(limited).columns, std::get<Result>(whole).columns);
  // 0 is no limit; engine errors still come back as they are.
  auto unlimited = driver.query(c, under, 0, &over);
  EXPECT_FALSE(over);
  ASSERT_TRUE(std::holds_alternative<Result>(unlimited));
  EXPECT_EQ(std::get<Result>(unlimited).rows.size(), 20000u);
  auto failed = driver.query(c, "SELECT * FROM missing", limit, &over);
  EXPECT_FALSE(over);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_NE(std::get<std::string>(failed).find("missing"), std::string::npos);
  driver.close(c);
}

// Rows handed over as they are stepped are the rows ts_query keeps, statement for statement:
// every value kind, the last result of several statements, statements without rows and
// failures, also after rows were handed over.
TEST_P(SqliteFamilyDriver, RowsHandedOverAsSteppedAreTheRowsAQueryKeeps) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c,
                           "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n);"
                           "INSERT INTO t VALUES (-9223372036854775808, 1.5, 'héllo', x'00ff', NULL), (7, -0.25, '', x'', 3);"
                           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
                           "INSERT INTO t SELECT i, i * 0.5, printf('%.*c', i % 300, 'x'), zeroblob(i % 7), "
                           "CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN 'n' ELSE i END FROM n;"),
            std::nullopt);
  for (const char* sql : {"SELECT * FROM t", "SELECT * FROM t WHERE 0", "SELECT 1 AS a; SELECT s, b FROM t WHERE i < 9",
                          "SELECT i FROM t WHERE i > 2990; UPDATE t SET n = 1 WHERE i < 3",
                          "UPDATE t SET r = r + 1 WHERE i > 100", "", "-- only a comment", "SELECT nope FROM t",
                          "SELECT * FROM t; SELECT * FROM missing", "SELECT CAST(x'ff00' AS TEXT), 'a' || char(0) || 'b'"}) {
    auto kept = driver.query(c, sql);
    auto handed = driver.query_into(c, sql);
    ASSERT_EQ(kept.index(), handed.index()) << sql;
    if (auto* message = std::get_if<std::string>(&kept)) {
      EXPECT_EQ(*message, std::get<std::string>(handed)) << sql;
      continue;
    }
    const auto& a = std::get<Result>(kept);
    const auto& b = std::get<Result>(handed);
    EXPECT_EQ(b.columns, a.columns) << sql;
    EXPECT_EQ(b.rows.size(), a.rows.size()) << sql;
    EXPECT_TRUE(b.rows == a.rows) << sql;
    EXPECT_EQ(b.rows_affected, a.rows_affected) << sql;
  }
  driver.close(c);
}

// A sink that stops the rows ends the stepping there: a query without an end comes back at
// once, stopped and without an error, its statement done with (the table it read can be
// dropped), and the connection goes on.
TEST_P(SqliteFamilyDriver, ASinkThatStopsTheRowsEndsTheStepping) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);"), std::nullopt);
  for (std::uint64_t after : {0u, 1u, 1000u}) {
    bool stopped = false;
    auto r = driver.query_into(c, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT n.x, t.x FROM n, t",
                               after, &stopped);
    EXPECT_TRUE(stopped) << after;
    EXPECT_EQ(std::get<std::string>(r), "stopped");
  }
  bool stopped = true;
  auto whole = driver.query_into(c, "SELECT x FROM t", 3, &stopped);
  EXPECT_FALSE(stopped) << "three rows are all there are";
  ASSERT_TRUE(std::holds_alternative<Result>(whole));
  EXPECT_EQ(std::get<Result>(whole).rows.size(), 3u);
  EXPECT_EQ(driver.execute(c, "DROP TABLE t"), std::nullopt);
  driver.close(c);
}

constexpr const char* wrong_key_text =
    "The key does not open this file: the key is wrong, or the file is not an SQLCipher database";
constexpr const char* not_encrypted_text = "The file is an SQLite database without encryption: leave the key empty to open it";

TEST(SqlCipherDriver, KeyedFileIsUnreadableWithoutItsKey) {
  Driver driver(tessalune::testsupport::in_build_tree(SQLCIPHER_DRIVER_FILE));
  tessalune::testsupport::TempDir dir("ts-sqlcipher");
  const auto path = (dir / "secret.db").string();
  const std::string marker = "the-plaintext-marker-0123456789";
  auto c = driver.connect(path, false, std::string("k3y with ' quote"));
  ASSERT_TRUE(std::holds_alternative<void*>(c)) << std::get<std::string>(c);
  ASSERT_EQ(driver.execute(std::get<void*>(c), "CREATE TABLE s(v TEXT); INSERT INTO s VALUES ('" + marker + "');"), std::nullopt);
  driver.close(std::get<void*>(c));

  const std::string bytes = read_file(path);
  ASSERT_GT(bytes.size(), 1024u);
  EXPECT_NE(bytes.substr(0, 15), "SQLite format 3") << "the header is encrypted too";
  EXPECT_EQ(bytes.find(marker), std::string::npos);
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

  // A wrong key fails when connecting; no key opens but cannot read.
  auto wrong = driver.connect(path, false, std::string("k3y with ' quotf"));
  ASSERT_TRUE(std::holds_alternative<std::string>(wrong));
  EXPECT_EQ(std::get<std::string>(wrong), wrong_key_text);
  auto plain = driver.connect(path, true, std::string());
  ASSERT_TRUE(std::holds_alternative<void*>(plain));
  EXPECT_EQ(driver.execute(std::get<void*>(plain), "SELECT * FROM s"), "file is not a database");
  driver.close(std::get<void*>(plain));

  auto right = driver.connect(path, true, std::string("k3y with ' quote"));
  ASSERT_TRUE(std::holds_alternative<void*>(right));
  auto r = driver.query(std::get<void*>(right), "SELECT v FROM s");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{marker});
  // The engine reports its cipher version.
  r = driver.query(std::get<void*>(right), "PRAGMA cipher_version;");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_TRUE(std::get<std::string>(std::get<Result>(r).rows[0][0]).starts_with("4."));
  driver.close(std::get<void*>(right));
}

// Files made by the engine's older major versions (its compatibility setting, as those versions
// wrote them) open with their key, and what the connection writes stays in the file's format.
TEST(SqlCipherDriver, FilesOfTheOlderFormatsOpenWithTheirKey) {
  Driver driver(tessalune::testsupport::in_build_tree(SQLCIPHER_DRIVER_FILE));
  tessalune::testsupport::TempDir dir("ts-sqlcipher-formats");
  for (int format : {3, 2, 1}) {
    SCOPED_TRACE(format);
    const auto path = (dir / ("v" + std::to_string(format) + ".db")).string();
    const std::string key = "old key";
    {
      // Keyed in SQL, so nothing of the driver's own opening is involved in making the file.
      auto made = driver.connect(path, false, std::string());
      ASSERT_TRUE(std::holds_alternative<void*>(made)) << std::get<std::string>(made);
      ASSERT_EQ(driver.execute(std::get<void*>(made), "PRAGMA key = '" + key +
                                                          "'; PRAGMA cipher_compatibility = " + std::to_string(format) +
                                                          "; CREATE TABLE s(v TEXT); INSERT INTO s VALUES ('made');"),
                std::nullopt);
      driver.close(std::get<void*>(made));
    }
    {
      // The file really is of the older format: the current one does not read it.
      auto current = driver.connect(path, true, std::string());
      ASSERT_TRUE(std::holds_alternative<void*>(current));
      EXPECT_EQ(driver.execute(std::get<void*>(current), "PRAGMA key = '" + key + "'; SELECT count(*) FROM sqlite_master;"),
                "file is not a database");
      driver.close(std::get<void*>(current));
    }
    for (const char* value : {"written", "read back"}) {
      auto c = driver.connect(path, false, key);
      ASSERT_TRUE(std::holds_alternative<void*>(c)) << std::get<std::string>(c);
      ASSERT_EQ(driver.execute(std::get<void*>(c), std::string("INSERT INTO s VALUES ('") + value + "')"), std::nullopt);
      auto r = driver.query(std::get<void*>(c), "SELECT count(*) FROM s");
      ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
      EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{std::int64_t{std::string_view(value) == "written" ? 2 : 3}});
      driver.close(std::get<void*>(c));
    }
    auto wrong = driver.connect(path, true, std::string("not the key"));
    ASSERT_TRUE(std::holds_alternative<std::string>(wrong));
    EXPECT_EQ(std::get<std::string>(wrong), wrong_key_text);
  }
}

// A key given for a file that is not encrypted says so, apart from a wrong key; without a key
// that file opens.
TEST(SqlCipherDriver, AKeyForAPlainFileSaysTheFileIsNotEncrypted) {
  Driver plain_driver(tessalune::testsupport::in_build_tree(SQLITE_DRIVER_FILE));
  Driver driver(tessalune::testsupport::in_build_tree(SQLCIPHER_DRIVER_FILE));
  tessalune::testsupport::TempDir dir("ts-sqlcipher-plain");
  const auto path = (dir / "plain.db").string();
  auto made = plain_driver.connect(path, false);
  ASSERT_TRUE(std::holds_alternative<void*>(made));
  ASSERT_EQ(plain_driver.execute(std::get<void*>(made), "CREATE TABLE t(x); INSERT INTO t VALUES (1);"), std::nullopt);
  plain_driver.close(std::get<void*>(made));

  auto keyed = driver.connect(path, false, std::string("some key"));
  ASSERT_TRUE(std::holds_alternative<std::string>(keyed));
  EXPECT_EQ(std::get<std::string>(keyed), not_encrypted_text);
  EXPECT_EQ(read_file(path).substr(0, 15), "SQLite format 3") << "the file is left as it was";

  auto open = driver.connect(path, true, std::string());
  ASSERT_TRUE(std::holds_alternative<void*>(open));
  auto r = driver.query(std::get<void*>(open), "SELECT x FROM t");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{std::int64_t{1}});
  driver.close(std::get<void*>(open));
}

TEST(SqliteDriver, ReadsAFileWrittenByTheSqliteShell) {
  Driver driver(tessalune::testsupport::in_build_tree(SQLITE_DRIVER_FILE));
  tessalune::testsupport::TempDir dir("ts-sqlite-shell");
  auto shell = tessalune::testsupport::require_program("sqlite3");
  ASSERT_TRUE(shell) << shell.error();
  auto made = tessalune::testsupport::run_command(
      {.argv = {shell->string(), (dir / "db.sqlite").string(),
                "CREATE TABLE people(name TEXT, age INT); INSERT INTO people VALUES ('Ada', 36), ('Alan', 41);"}});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto opened = driver.connect((dir / "db.sqlite").string(), true);
  ASSERT_TRUE(std::holds_alternative<void*>(opened));
  void* c = std::get<void*>(opened);
  auto r = driver.query(c, "SELECT name, age FROM people ORDER BY age");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).rows,
            (std::vector<std::vector<Cell>>{{std::string("Ada"), std::int64_t{36}}, {std::string("Alan"), std::int64_t{41}}}));
  driver.close(c);
}

TEST(SqliteDrivers, TheTwoDriversAndTheProgramDoNotShareAnEngine) {
  // Both drivers loaded into one process keep their own engines: the versions differ.
  Driver sqlite(tessalune::testsupport::in_build_tree(SQLITE_DRIVER_FILE)),
      cipher(tessalune::testsupport::in_build_tree(SQLCIPHER_DRIVER_FILE));
  tessalune::testsupport::TempDir dir("ts-sqlite-pair");
  auto a = sqlite.connect((dir / "a.db").string(), false);
  auto b = cipher.connect((dir / "b.db").string(), false, std::string("k"));
  ASSERT_TRUE(std::holds_alternative<void*>(a) && std::holds_alternative<void*>(b));
  auto va = sqlite.query(std::get<void*>(a), "SELECT sqlite_version()");
  auto vb = cipher.query(std::get<void*>(b), "SELECT sqlite_version()");
  EXPECT_NE(std::get<Result>(va).rows[0][0], std::get<Result>(vb).rows[0][0]);
  sqlite.close(std::get<void*>(a));
  cipher.close(std::get<void*>(b));
}

}  // namespace

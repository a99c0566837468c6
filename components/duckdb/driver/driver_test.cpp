// The DuckDB driver library through its `ts_` C interface alone, loaded the way the program
// loads it (dlopen, local symbols), on real database files.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "duckdb/driver_abi.h"
#include "dylib/driver_test_support.hpp"
#include "testsupport/build_tree.hpp"
#include "testsupport/testsupport.hpp"

namespace {

struct Text {
  std::string s;
  bool operator==(const Text&) const = default;
};
struct Blob {
  std::string s;
  bool operator==(const Blob&) const = default;
};
// Failures show a text as itself.
void PrintTo(const Text& t, std::ostream* os) { *os << '"' << t.s << '"'; }
using Cell = std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                          std::uint16_t, std::uint32_t, std::uint64_t, float, double, Text, Blob>;

Cell convert(const TsDriverValue& v) {
  switch (v.kind) {
    case TS_DUCKDB_NULL: return {};
    case TS_DUCKDB_BOOL: return v.payload.u8 != 0;
    case TS_DUCKDB_I8: return v.payload.i8;
    case TS_DUCKDB_I16: return v.payload.i16;
    case TS_DUCKDB_I32: return v.payload.i32;
    case TS_DUCKDB_I64: return v.payload.i64;
    case TS_DUCKDB_U8: return v.payload.u8;
    case TS_DUCKDB_U16: return v.payload.u16;
    case TS_DUCKDB_U32: return v.payload.u32;
    case TS_DUCKDB_U64: return v.payload.u64;
    case TS_DUCKDB_F32: return v.payload.f32;
    case TS_DUCKDB_F64: return v.payload.f64;
    case TS_DUCKDB_TEXT: return Text{std::string(v.len ? v.payload.data : "", v.len)};
    case TS_DUCKDB_BLOB: return Blob{std::string(v.len ? v.payload.data : "", v.len)};
  }
  ADD_FAILURE() << "kind " << v.kind;
  return {};
}

// The DuckDB driver's value kinds as the tests compare them.
struct DuckDbCells {
  using Cell = ::Cell;
  using Meta = TsDuckDbQueryMeta;
  static Cell cell(const TsDriverValue& v) { return convert(v); }
};
using Result = tessalune::dylib::testing::DriverResult<Cell>;

class Driver : public tessalune::dylib::testing::DriverClient<DuckDbCells> {
 public:
  Driver() : DriverClient(tessalune::testsupport::in_build_tree(DUCKDB_DRIVER_FILE)) {}

  std::variant<void*, std::string> connect(const std::string& path, bool read_only) const {
    const TsDriverStr p{path.data(), path.size()};
    return made([&](TsDriverStr* error) { return fn<TsDuckDbConnectFn>("ts_connect")(&p, read_only ? 1 : 0, error); });
  }
  std::variant<void*, std::string> clone(void* c) const {
    return made([&](TsDriverStr* error) { return fn<TsDuckDbCloneFn>("ts_clone")(c, error); });
  }
  // `elapsed` learns the driver's own time of a query that succeeded; with `limit`, through
  // ts_query_within: `over` learns whether the rows passed it.
  std::variant<Result, std::string> query(void* c, std::string_view sql, std::uint32_t* elapsed = nullptr,
                                          std::optional<std::uint64_t> limit = {}, bool* over = nullptr) const {
    Meta meta{};
    auto out = DriverClient::query(c, sql, limit, over, &meta);
    if (elapsed && std::holds_alternative<Result>(out)) *elapsed = meta.elapsed_ms;
    return out;
  }
};

class DuckDbDriver : public ::testing::Test {
 protected:
  Driver driver;
  tessalune::testsupport::TempDir dir{"ts-duckdb-driver"};
  std::string path = (dir / "db.duckdb").string();

  void* open(bool read_only = false) {
    auto c = driver.connect(path, read_only);
    if (auto* message = std::get_if<std::string>(&c)) {
      ADD_FAILURE() << *message;
      return nullptr;
    }
    return std::get<void*>(c);
  }
};

// "v::TYPE, v::TYPE::VARCHAR": the driver's text of a decimal beside the engine's.
std::string fmt_pair(const char* value, const char* type, int) {
  const std::string cast = std::string("'") + value + "'::" + type;
  // A value the type cannot hold fails the whole query; keep to values that fit.
  return cast + ", " + cast + "::VARCHAR";
}

TEST_F(DuckDbDriver, ExportsOnlyItsCInterface) {
  ASSERT_NE(driver.handle(), nullptr) << dlerror();
  for (const char* name : {"ts_connect", "ts_execute", "ts_query", "ts_query_meta", "ts_query_column", "ts_query_value",
                           "ts_free_query", "ts_free_error", "ts_clone", "ts_close", "ts_interrupt", "ts_query_within"})
    EXPECT_NE(dlsym(driver.handle(), name), nullptr) << name;
  EXPECT_EQ(dlsym(driver.handle(), "ts_transaction"), nullptr);
  EXPECT_EQ(dlsym(driver.handle(), "connect_to"), nullptr);
}

TEST_F(DuckDbDriver, QueryGivesEachEngineTypeItsValueKind) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  auto r = driver.query(c,
                        "SELECT true AS b, -8::TINYINT AS i8, -16::SMALLINT AS i16, -32::INTEGER AS i32, "
                        "-64::BIGINT AS i64, 8::UTINYINT AS u8, 16::USMALLINT AS u16, 32::UINTEGER AS u32, "
                        "18446744073709551615::UBIGINT AS u64, 1.5::FLOAT AS f32, 2.25::DOUBLE AS f64, "
                        "'tëxt' AS s, ''::VARCHAR AS e, '\\x00\\xFF'::BLOB AS bl, DATE '2024-02-29' AS d, "
                        "1.50::DECIMAL(4,2) AS dec, NULL::INTEGER AS n");
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  const auto& result = std::get<Result>(r);
  using Columns = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(result.columns, (Columns{{"b", "BOOLEAN"},
                                     {"i8", "TINYINT"},
                                     {"i16", "SMALLINT"},
                                     {"i32", "INTEGER"},
                                     {"i64", "BIGINT"},
                                     {"u8", "UTINYINT"},
                                     {"u16", "USMALLINT"},
                                     {"u32", "UINTEGER"},
                                     {"u64", "UBIGINT"},
                                     {"f32", "FLOAT"},
                                     {"f64", "DOUBLE"},
                                     {"s", "VARCHAR"},
                                     {"e", "VARCHAR"},
                                     {"bl", "BLOB"},
                                     {"d", "DATE"},
                                     {"dec", "DECIMAL"},
                                     {"n", "INTEGER"}}));
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0], (std::vector<Cell>{true, std::int8_t{-8}, std::int16_t{-16}, std::int32_t{-32}, std::int64_t{-64},
                                               std::uint8_t{8}, std::uint16_t{16}, std::uint32_t{32},
                                               std::uint64_t{18446744073709551615ull}, 1.5f, 2.25, Text{"tëxt"}, Text{""},
                                               Blob{std::string("\0\xff", 2)}, Text{"2024-02-29"}, Text{"1.50"}, Cell{}}));
  driver.close(c);
}

// The driver writes decimals itself; its text must be the engine's own for every storage
// width (16, 32, 64 and 128 bits), sign, scale and magnitude below one.
TEST_F(DuckDbDriver, DecimalsReadAsTheEngineWritesThem) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  const char* values[] = {"0", "1", "-1", "0.5", "-0.05", "9.90", "-7.25", "0.0001"};
  const char* types[] = {"DECIMAL(4,0)",  "DECIMAL(4,2)",   "DECIMAL(9,4)",  "DECIMAL(18,2)",
                         "DECIMAL(18,0)", "DECIMAL(38,10)", "DECIMAL(38,0)", "DECIMAL(38,37)"};
  std::string sql = "SELECT ";
  int n = 0;
  for (const char* type : types)
    for (const char* v : values) {
      if (n) sql += ", ";
      sql += fmt_pair(v, type, n++);
    }
  // Extremes of the widest decimal.
  sql += ", " + fmt_pair("-99999999999999999999999999999999999999", "DECIMAL(38,0)", 0) + ", " +
         fmt_pair("-0.99999999999999999999999999999999999999", "DECIMAL(38,38)", 0);
  auto r = driver.query(c, sql);
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  const auto& row = std::get<Result>(r).rows.at(0);
  ASSERT_EQ(row.size(), static_cast<std::size_t>(2 * n + 4));
  for (std::size_t i = 0; i + 1 < row.size(); i += 2) EXPECT_EQ(row[i], row[i + 1]) << "pair " << i / 2 << " of " << sql;
  EXPECT_EQ(row[row.size() - 4], Cell{Text{"-99999999999999999999999999999999999999"}});
}

// Numbers, booleans, texts, blobs and decimals are read in place from the engine's chunks: those
// a SELECT streams and those of a whole result (the same rows through INSERT ... RETURNING) must
// give the same cells, NULLs included, across chunk boundaries and in any reading order.
TEST_F(DuckDbDriver, StreamedReadsMatchWholeReads) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  const std::string columns =
      "CASE WHEN i % 7 = 0 THEN NULL ELSE i % 2 = 0 END AS b, (i % 100 - 50)::TINYINT AS i8, "
      "(i - 2500)::SMALLINT AS i16, CASE WHEN i % 5 = 0 THEN NULL ELSE i * 3 END::INTEGER AS i32, "
      "(i * 1000003)::BIGINT AS i64, (i % 200)::UTINYINT AS u8, i::USMALLINT AS u16, (i * 7)::UINTEGER AS u32, "
      "(i * 99991)::UBIGINT AS u64, (i / 4)::FLOAT AS f32, (i / 3)::DOUBLE AS f64, "
      "CASE WHEN i % 3 = 0 THEN NULL ELSE repeat('x', i % 20) END AS s, "
      "CASE WHEN i % 11 = 0 THEN NULL ELSE repeat('y', i % 15)::BLOB END AS bl, "
      "(i / 100)::DECIMAL(9,2) AS d9, (-i * 1.5)::DECIMAL(30,1) AS d30";
  const std::string from = " FROM range(5000) r(i) ORDER BY i";
  auto chunked = driver.query(c, "SELECT " + columns + from);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE w AS SELECT " + columns + from + " LIMIT 0"), std::nullopt);
  auto valued = driver.query(c, "INSERT INTO w SELECT " + columns + from + " RETURNING *");
  ASSERT_TRUE(std::holds_alternative<Result>(chunked)) << std::get<std::string>(chunked);
  ASSERT_TRUE(std::holds_alternative<Result>(valued)) << std::get<std::string>(valued);
  const auto& a = std::get<Result>(chunked).rows;
  const auto& b = std::get<Result>(valued).rows;
  ASSERT_EQ(a.size(), 5000u);
  ASSERT_EQ(b.size(), 5000u);
  for (std::size_t r = 0; r < a.size(); ++r) ASSERT_EQ(a[r], b[r]) << "row " << r;
  EXPECT_EQ(a[7][0], Cell{}) << "a NULL boolean";
  // Read in place, a text keeps the bytes after a NUL that a C string would lose.
  auto nul = driver.query(c, "SELECT 'a' || chr(0) || 'b' AS t");
  ASSERT_TRUE(std::holds_alternative<Result>(nul)) << std::get<std::string>(nul);
  EXPECT_EQ(std::get<Result>(nul).rows.at(0).at(0), Cell{Text{std::string("a\0b", 3)}});
  // Backwards, so every chunk is found again from its rows.
  const std::string sql = "SELECT " + columns + from;
  TsDriverStr text{sql.data(), sql.size()};
  TsDriverStr error{};
  void* q = driver.fn<TsDuckDbQueryFn>("ts_query")(c, &text, &error);
  ASSERT_EQ(error.data, nullptr);
  auto value = driver.fn<TsDuckDbQueryValueFn>("ts_query_value");
  for (std::uint64_t r = a.size(); r-- > 0;)
    for (std::uint64_t col = a[r].size(); col-- > 0;) {
      TsDriverValue v{};
      value(&v, q, r, col);
      ASSERT_EQ(convert(v), a[r][col]) << r << "," << col;
    }
  driver.fn<TsDuckDbFreeQueryFn>("ts_free_query")(q);
  driver.close(c);
}

// VARIANT and GEOMETRY values, and values that hold them, show as the engine's own text of the
// value: exactly what its CAST(... AS VARCHAR) of the same cell gives, across chunks, NULLs
// included, streamed (a SELECT) or whole (INSERT ... RETURNING), beside cells read in place.
TEST_F(DuckDbDriver, VariantsAndGeometriesShowAsTheEnginesText) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  const std::vector<std::string> values = {
      "42::VARIANT",
      "'text'::VARIANT",
      "[1, 2, 3]::VARIANT",
      "{'a': 1, 'b': 'x'}::VARIANT",
      "'2024-01-02'::DATE::VARIANT",
      "NULL::VARIANT",
      "3.25::DOUBLE::VARIANT",
      "MAP {'k': [true]}::VARIANT",
  };
  const std::vector<std::string> shapes = {
      "'POINT(1 2)'",
      "'LINESTRING(0 0, 1 1, 2 0.5)'",
      "'POLYGON((0 0, 4 0, 4 4, 0 0))'",
      "'POINT EMPTY'",
      "'MULTIPOINT((1 1), (2 2))'",
      "NULL",
      "'GEOMETRYCOLLECTION(POINT(1 1), LINESTRING(0 0, 1 1))'",
      "'POINT(-1.5 1e10)'",
  };
  std::string rows;
  for (std::size_t i = 0; i < values.size(); ++i)
    rows += (i ? ", (" : "(") + std::to_string(i) + ", " + values[i] + ", " + shapes[i] + "::GEOMETRY)";
  ASSERT_EQ(driver.execute(c, "CREATE TEMP TABLE cases AS SELECT * FROM (VALUES " + rows + ") t(i, v, g)"), std::nullopt);
  // Enough rows for several chunks, and values that hold a variant or a geometry.
  const std::string cells =
      "v, g, [v, v] AS vs, {'g': g, 'n': i} AS sg, r AS n FROM range(5000) s(r) JOIN cases ON cases.i = s.r % 8 ORDER BY r";
  const std::string casts =
      "CAST(v AS VARCHAR), CAST(g AS VARCHAR), CAST([v, v] AS VARCHAR), CAST({'g': g, 'n': i} AS VARCHAR), r "
      "FROM range(5000) s(r) JOIN cases ON cases.i = s.r % 8 ORDER BY r";
  auto shown = driver.query(c, "SELECT " + cells);
  auto cast = driver.query(c, "SELECT " + casts);
  ASSERT_TRUE(std::holds_alternative<Result>(shown)) << std::get<std::string>(shown);
  ASSERT_TRUE(std::holds_alternative<Result>(cast)) << std::get<std::string>(cast);
  const auto& a = std::get<Result>(shown);
  const auto& b = std::get<Result>(cast).rows;
  ASSERT_EQ(a.rows.size(), 5000u);
  ASSERT_EQ(b.size(), 5000u);
  for (std::size_t r = 0; r < a.rows.size(); ++r) ASSERT_EQ(a.rows[r], b[r]) << "row " << r;
  EXPECT_EQ(a.rows[0][0], Cell{Text{"42"}});
  EXPECT_EQ(a.rows[0][1], Cell{Text{"POINT (1 2)"}});
  EXPECT_EQ(a.rows[5][0], Cell{}) << "a NULL variant";
  EXPECT_EQ(a.columns[0].second, "VARIANT");
  EXPECT_EQ(a.columns[1].second, "GEOMETRY");

  ASSERT_EQ(driver.execute(c, "CREATE TEMP TABLE kept(v VARIANT, g GEOMETRY, n INTEGER)"), std::nullopt);
  auto returned = driver.query(c, "INSERT INTO kept SELECT v, g, i FROM cases RETURNING *");
  ASSERT_TRUE(std::holds_alternative<Result>(returned)) << std::get<std::string>(returned);
  auto expected = driver.query(c, "SELECT CAST(v AS VARCHAR), CAST(g AS VARCHAR), i FROM cases");
  ASSERT_TRUE(std::holds_alternative<Result>(expected));
  EXPECT_EQ(std::get<Result>(returned).rows, std::get<Result>(expected).rows);

  // The engine's cast runs only for the driver: a query of the user's cannot reach it.
  auto refused = driver.query(c, "SELECT * FROM ts_engine_text(1)");
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_NE(std::get<std::string>(refused).find("reads only the cells the driver lends it"), std::string::npos);
  driver.close(c);
}

// One case of the type table: an expression and the column type the program shows for it.
struct TypeCase {
  const char* expression;
  const char* type;
};

// Every engine type beyond numbers, texts, blobs and decimals is streamed and shown as the
// engine's own text: each case is selected beside its `::VARCHAR` cast, read once streamed (a
// SELECT) and once whole (the same rows through INSERT ... RETURNING), and the two reads must
// equal each other and the engine's text cell by cell, NULLs included.
TEST_F(DuckDbDriver, EveryTypeStreamsAsTheEngineWritesIt) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c,
                           "SET TimeZone = 'UTC'; CREATE TYPE mood AS ENUM ('sad', 'ok', 'hap''py', 'é');"
                           "CREATE TYPE mid AS ENUM (SELECT 'm' || range::VARCHAR FROM range(300));"
                           "CREATE TYPE wide AS ENUM (SELECT 'm' || range::VARCHAR FROM range(70000));"),
            std::nullopt);
  const TypeCase cases[] = {
      {"DATE '2024-02-29'", "DATE"},
      {"DATE '-4713-01-01'", "DATE"},
      {"DATE '5881580-07-10'", "DATE"},
      {"'infinity'::DATE", "DATE"},
      {"'-infinity'::DATE", "DATE"},
      {"NULL::DATE", "DATE"},
      {"TIME '23:59:59.999999'", "TIME"},
      {"TIME '00:00:00'", "TIME"},
      {"'12:00:00.123456789'::TIME_NS", "TIME_NS"},
      {"TIMETZ '12:00:00+05:30'", "TIME WITH TIME ZONE"},
      {"TIMETZ '23:59:59.999999-15:59'", "TIME WITH TIME ZONE"},
      {"TIMESTAMP '2024-01-01 12:34:56.123456'", "TIMESTAMP"},
      {"TIMESTAMP '1677-09-22 00:00:00.000001'", "TIMESTAMP"},
      {"'infinity'::TIMESTAMP", "TIMESTAMP"},
      {"'2024-01-01 12:34:56'::TIMESTAMP_S", "TIMESTAMP_S"},
      {"'2024-01-01 12:34:56.123'::TIMESTAMP_MS", "TIMESTAMP_MS"},
      {"'2024-01-01 12:34:56.123456789'::TIMESTAMP_NS", "TIMESTAMP_NS"},
      {"TIMESTAMPTZ '2024-01-01 12:00:00.5+05'", "TIMESTAMP WITH TIME ZONE"},
      {"'-infinity'::TIMESTAMPTZ", "TIMESTAMP WITH TIME ZONE"},
      {"INTERVAL '1 year 2 days 3 milliseconds'", "INTERVAL"},
      {"-INTERVAL '25 hours 1 microsecond'", "INTERVAL"},
      {"INTERVAL '0 seconds'", "INTERVAL"},
      {"UUID '00000000-0000-0000-0000-000000000001'", "UUID"},
      {"UUID '80000000-0000-0000-0000-000000000000'", "UUID"},
      {"UUID 'ffffffff-ffff-ffff-ffff-ffffffffffff'", "UUID"},
      {"170141183460469231731687303715884105727::HUGEINT", "HUGEINT"},
      {"(-170141183460469231731687303715884105727 - 1)::HUGEINT", "HUGEINT"},
      {"340282366920938463463374607431768211455::UHUGEINT", "UHUGEINT"},
      {"0::UHUGEINT", "UHUGEINT"},
      {"'hap''py'::mood", "ENUM"},
      {"'é'::mood", "ENUM"},
      {"'m299'::mid", "ENUM"},
      {"'m69999'::wide", "ENUM"},
      {"'0101'::BIT", "BIT"},
      {"'1'::BIT", "BIT"},
      {"repeat('10', 50)::BIT", "BIT"},
      {"0::BIGNUM", "BIGNUM"},
      {"-1::BIGNUM", "BIGNUM"},
      {"256::BIGNUM", "BIGNUM"},
      {"-256::BIGNUM", "BIGNUM"},
      {"'123456789012345678901234567890123456789012345678901234567890'::BIGNUM", "BIGNUM"},
      {"'-123456789012345678901234567890123456789012345678901234567890'::BIGNUM", "BIGNUM"},
      {"[1, NULL, 3]", "LIST"},
      {"[]::INTEGER[]", "LIST"},
      {"NULL::INTEGER[]", "LIST"},
      {"[[1, 2], [], NULL]", "LIST"},
      {"['it''s', 'é \"q\" ', NULL, '', '[x, y]']", "LIST"},
      {"[{'a': 1, 'b': 'x'}, NULL, {'a': NULL, 'b': 'it''s'}]", "LIST"},
      {"[DATE '2024-01-01', NULL, 'infinity'::DATE]", "LIST"},
      {"[1.50::DECIMAL(4,2), -0.05::DECIMAL(4,2)]", "LIST"},
      {"[170141183460469231731687303715884105727::HUGEINT]", "LIST"},
      {"[UUID '80000000-0000-0000-0000-000000000000', NULL]", "LIST"},
      {"['sad'::mood, NULL]", "LIST"},
      {"[TIMESTAMPTZ '2024-01-01 12:00:00+05', NULL]", "LIST"},
      {"['2024-01-01 12:34:56.123456789'::TIMESTAMP_NS]", "LIST"},
      {"['a'::BLOB, '\\x00\\xFF'::BLOB]", "LIST"},
      {"[true, false, NULL]", "LIST"},
      {"[1.5::FLOAT, 2.25::DOUBLE, -0.0::DOUBLE, 'nan'::DOUBLE]", "LIST"},
      {"{'a': 'it''s', 'b': [{'x': NULL}], 'é': {'deep': [[]]}}", "STRUCT"},
      {"{'k': NULL}", "STRUCT"},
      {"{'t': TIMETZ '01:02:03-01', 'i': INTERVAL '1 month', 'u': -7::UTINYINT::BIGNUM}", "STRUCT"},
      {"NULL::STRUCT(a INTEGER)", "STRUCT"},
      {"MAP {'k': 1, 'é': NULL}", "MAP"},
      {"MAP {}::MAP(VARCHAR, INTEGER)", "MAP"},
      {"MAP {[1]: {'x': 'y''z'}, []: NULL}", "MAP"},
      {"[1, 2]::INTEGER[2]", "ARRAY"},
      {"[NULL, 'a b']::VARCHAR[2]", "ARRAY"},
      {"[[1], [2, 3]]::INTEGER[][2]", "ARRAY"},
      {"[[1, 2], [3, 4]]::INTEGER[2][2]", "ARRAY"},
      {"NULL::INTEGER[3]", "ARRAY"},
      {"union_value(num := 2)::UNION(num INTEGER, s VARCHAR)", "UNION"},
      {"union_value(s := 'x''y')::UNION(num INTEGER, s VARCHAR)", "UNION"},
      {"NULL::UNION(num INTEGER, s VARCHAR)", "UNION"},
      {"[union_value(d := DATE '2024-01-01')::UNION(n INTEGER, d DATE), NULL]", "LIST"},
  };
  std::string select = "SELECT ";
  std::size_t n = 0;
  for (const auto& one : cases) {
    if (n) select += ", ";
    select += std::string(one.expression) + " AS c" + std::to_string(n) + ", (" + one.expression + ")::VARCHAR AS t" +
              std::to_string(n);
    ++n;
  }
  // Three rows, so that each case is read beside its neighbours' values more than once.
  select += " FROM range(3)";
  bool over = true;
  auto streamed = driver.query(c, select, nullptr, std::uint64_t{1} << 30, &over);
  ASSERT_TRUE(std::holds_alternative<Result>(streamed)) << std::get<std::string>(streamed);
  EXPECT_FALSE(over);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE w AS " + select + " LIMIT 0"), std::nullopt);
  auto whole = driver.query(c, "INSERT INTO w " + select + " RETURNING *");
  ASSERT_TRUE(std::holds_alternative<Result>(whole)) << std::get<std::string>(whole);
  const auto& s = std::get<Result>(streamed);
  const auto& w = std::get<Result>(whole);
  ASSERT_EQ(s.columns.size(), 2 * n);
  EXPECT_EQ(s.columns, w.columns);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_EQ(s.rows, w.rows);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& expression = cases[k].expression;
    EXPECT_EQ(s.columns[2 * k].second, cases[k].type) << expression;
    for (const auto& row : s.rows) {
      const Cell& text = row[2 * k + 1];
      // A NULL stays NULL; every other cell is the engine's own text of it.
      EXPECT_EQ(row[2 * k], text) << expression;
      if (expression.starts_with("NULL"))
        EXPECT_EQ(text, Cell{}) << expression;
      else
        EXPECT_TRUE(std::holds_alternative<Text>(text)) << expression;
    }
  }
  driver.close(c);
}

// Nested values that change row by row, across the chunk boundaries of a long stream: each
// chunk's members are found from that chunk's own offsets.
TEST_F(DuckDbDriver, NestedValuesStayTheirRowsAcrossChunks) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  const std::string columns[] = {
      "[i, NULL, i * 2][1:i % 4]",
      "{'d': DATE '2000-01-01' + i::INTEGER, 's': CASE WHEN i % 3 = 0 THEN NULL ELSE repeat('é', i % 5) END}",
      "MAP {i::VARCHAR: [i % 7]}",
      "[i::VARCHAR, CASE WHEN i % 5 = 0 THEN NULL ELSE repeat('x', i % 20) END]::VARCHAR[2]",
      "TIMESTAMP '2024-01-01' + to_microseconds(i * 1000003)",
  };
  std::string select = "SELECT ";
  for (std::size_t k = 0; k < std::size(columns); ++k) select += (k ? ", " : "") + columns[k] + ", (" + columns[k] + ")::VARCHAR";
  select += " FROM range(7000) r(i) ORDER BY i";
  auto r = driver.query(c, select);
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  const auto& rows = std::get<Result>(r).rows;
  ASSERT_EQ(rows.size(), 7000u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t k = 0; k < std::size(columns); ++k)
      ASSERT_EQ(rows[i][2 * k], rows[i][2 * k + 1]) << "row " << i << ": " << columns[k];
  driver.close(c);
}

TEST_F(DuckDbDriver, WritesPersistAndReportChangedRows) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3);"), std::nullopt);
  auto r = driver.query(c, "UPDATE t SET x = x * 10 WHERE x >= 2");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).rows_affected, 2u);
  r = driver.query(c, "SELECT x FROM t WHERE x > 100");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).columns.size(), 1u);
  EXPECT_TRUE(std::get<Result>(r).rows.empty());
  driver.close(c);

  c = open(/*read_only=*/true);
  ASSERT_NE(c, nullptr);
  r = driver.query(c, "SELECT sum(x) FROM t");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{Text{"51"}}) << "HUGEINT sums arrive as text";
  auto refused = driver.execute(c, "INSERT INTO t VALUES (4)");
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("read-only"), std::string::npos) << *refused;
  driver.close(c);
}

TEST_F(DuckDbDriver, FailuresComeBackAsEngineMessages) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  for (const char* sql : {"SELEC 1", "SELECT * FROM missing"}) {
    auto e = driver.execute(c, sql);
    ASSERT_TRUE(e.has_value()) << sql;
    auto q = driver.query(c, sql);
    ASSERT_TRUE(std::holds_alternative<std::string>(q));
    EXPECT_EQ(std::get<std::string>(q), *e);
  }
  EXPECT_NE(driver.execute(c, "SELECT * FROM missing")->find("missing"), std::string::npos);
  driver.close(c);
  auto bad = driver.connect((dir / "no-such-folder" / "x.duckdb").string(), false);
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  EXPECT_FALSE(std::get<std::string>(bad).empty());
}

TEST_F(DuckDbDriver, CloneSharesTheDatabaseAndOutlivesItsOrigin) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t(x INTEGER)"), std::nullopt);
  auto clone = driver.clone(c);
  ASSERT_TRUE(std::holds_alternative<void*>(clone));
  driver.close(c);  // the clone keeps the database open
  void* k = std::get<void*>(clone);
  ASSERT_EQ(driver.execute(k, "INSERT INTO t VALUES (5)"), std::nullopt);
  auto r = driver.query(k, "SELECT x FROM t");
  ASSERT_TRUE(std::holds_alternative<Result>(r));
  EXPECT_EQ(std::get<Result>(r).rows[0][0], Cell{std::int32_t{5}});
  driver.close(k);
  // With every handle closed the file is free for a read-only open.
  c = open(true);
  ASSERT_NE(c, nullptr);
  driver.close(c);
}

// Told a byte limit, the driver streams a SELECT and stops fetching once the chunks it keeps pass
// it: a cross join of ten billion rows, which the engine could never hold whole, comes back at
// once, over the limit, and the connection goes on. A result under the limit is unchanged.
TEST_F(DuckDbDriver, AResultPastTheByteLimitStopsFetching) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(driver.execute(c, "CREATE TABLE t AS SELECT range AS x, repeat('x', 20) AS s FROM range(100000)"), std::nullopt);
  constexpr std::uint64_t limit = 1 << 20;
  for (const char* sql : {"SELECT a.x, b.s FROM t a, t b",
                          // Texts longer than a value holds count with their bytes.
                          "SELECT a.s || b.s AS s FROM t a, t b",
                          // Dates and nested values stream too, their members counted.
                          "SELECT DATE '2000-01-01' + (a.x % 1000)::INTEGER AS d, b.x FROM t a, t b",
                          "SELECT [a.x, b.x] AS l, {'s': b.s, 'n': NULL} AS st FROM t a, t b",
                          // Only the last statement's rows are kept; the earlier ones still run.
                          "CREATE TABLE u AS SELECT 1 AS v; SELECT a.x, b.x FROM t a, t b"}) {
    bool over = false;
    auto stopped = driver.query(c, sql, nullptr, limit, &over);
    EXPECT_TRUE(over) << sql;
  }
  auto after = driver.query(c, "SELECT count(*)::BIGINT FROM t, u", nullptr, limit);
  ASSERT_TRUE(std::holds_alternative<Result>(after)) << std::get<std::string>(after);
  EXPECT_EQ(std::get<Result>(after).rows.at(0).at(0), Cell{std::int64_t{100000}});

  bool over = true;
  const char* under = "SELECT x, s || x::VARCHAR AS s, (x / 7)::DECIMAL(9,2) AS d FROM t WHERE x < 6000 ORDER BY x";
  auto limited = driver.query(c, under, nullptr, limit, &over);
  EXPECT_FALSE(over);
  auto whole = driver.query(c, under);
  ASSERT_TRUE(std::holds_alternative<Result>(limited)) << std::get<std::string>(limited);
  ASSERT_TRUE(std::holds_alternative<Result>(whole)) << std::get<std::string>(whole);
  EXPECT_EQ(std::get<Result>(limited).rows.size(), 6000u);
  EXPECT_EQ(std::get<Result>(limited).rows, std::get<Result>(whole).rows);
  EXPECT_EQ(std::get<Result>(limited).columns, std::get<Result>(whole).columns);

  // A failure part way through the stream, and one before it, come back as engine messages.
  for (const char* sql :
       {"SELECT CAST(CASE WHEN x = 90000 THEN 'no' ELSE x::VARCHAR END AS INTEGER) FROM t", "SELECT * FROM missing", "SELEC 1"}) {
    auto failed = driver.query(c, sql, nullptr, limit, &over);
    EXPECT_FALSE(over) << sql;
    ASSERT_TRUE(std::holds_alternative<std::string>(failed)) << sql;
    EXPECT_FALSE(std::get<std::string>(failed).empty()) << sql;
  }
  // Changed rows are still counted where the statement is not a SELECT.
  auto updated = driver.query(c, "UPDATE t SET s = 'y' WHERE x < 5", nullptr, limit, &over);
  ASSERT_TRUE(std::holds_alternative<Result>(updated)) << std::get<std::string>(updated);
  EXPECT_EQ(std::get<Result>(updated).rows_affected, 5u);
  // The engine builds an INSERT ... RETURNING whole even when asked to stream it: the rows read
  // from it still stop at the limit, after the statement has run.
  ASSERT_EQ(driver.execute(c, "CREATE TABLE r(x BIGINT, s VARCHAR)"), std::nullopt);
  auto returned = driver.query(c, "INSERT INTO r SELECT x, s || s FROM t RETURNING *", nullptr, std::uint64_t{64} << 10, &over);
  EXPECT_TRUE(over);
  auto kept = driver.query(c, "SELECT count(*)::BIGINT FROM r", nullptr, limit, &over);
  ASSERT_TRUE(std::holds_alternative<Result>(kept)) << std::get<std::string>(kept);
  EXPECT_EQ(std::get<Result>(kept).rows.at(0).at(0), Cell{std::int64_t{100000}});
  driver.close(c);
}

// Stop reaches a SELECT while its chunks stream: the query fails with the engine's interrupt
// error and the connection goes on.
TEST_F(DuckDbDriver, AnInterruptStopsAStreamingSelect) {
  void* c = open();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> finished{false};
  std::variant<Result, std::string> outcome;
  std::thread runner([&] {
    outcome = driver.query(c, "SELECT a.range FROM range(1000000) a, range(1000000) b WHERE hash(a.range + b.range) = 0", nullptr,
                           std::uint64_t{0});
    finished = true;
  });
  auto interrupt = driver.fn<TsDuckDbInterruptFn>("ts_interrupt");
  while (!finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    interrupt(c);
  }
  runner.join();
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_NE(std::get<std::string>(outcome).find("nterrupt"), std::string::npos) << std::get<std::string>(outcome);
  auto next = driver.query(c, "SELECT 7::BIGINT", nullptr, std::uint64_t{1} << 20);
  ASSERT_TRUE(std::holds_alternative<Result>(next)) << std::get<std::string>(next);
  EXPECT_EQ(std::get<Result>(next).rows.at(0).at(0), Cell{std::int64_t{7}});
  driver.close(c);
}

TEST_F(DuckDbDriver, EmptyPathOpensAnInMemoryDatabase) {
  auto c = driver.connect("", false);
  ASSERT_TRUE(std::holds_alternative<void*>(c)) << std::get<std::string>(c);
  void* first = std::get<void*>(c);
  std::uint32_t elapsed = 99999;
  auto r = driver.query(first, "SELECT concat('DuckDB version: ', version())", &elapsed);
  ASSERT_TRUE(std::holds_alternative<Result>(r)) << std::get<std::string>(r);
  EXPECT_TRUE(std::get<Text>(std::get<Result>(r).rows[0][0]).s.starts_with("DuckDB version: v"));
  EXPECT_LT(elapsed, 99999u);
  // The engine names its in-memory database "memory" and gives it no file.
  auto database =
      driver.query(first, "SELECT database_name, path FROM duckdb_databases() WHERE database_name = current_database()");
  ASSERT_TRUE(std::holds_alternative<Result>(database)) << std::get<std::string>(database);
  EXPECT_EQ(std::get<Result>(database).rows, (std::vector<std::vector<Cell>>{{Text{"memory"}, std::monostate{}}}));
  // Each empty path is a database of its own: a table made in one is not in the other.
  ASSERT_EQ(driver.execute(first, "CREATE TABLE only_here(x BIGINT)"), std::nullopt);
  auto other = driver.connect("", false);
  ASSERT_TRUE(std::holds_alternative<void*>(other)) << std::get<std::string>(other);
  auto tables =
      driver.query(std::get<void*>(other), "SELECT count(*)::BIGINT FROM duckdb_tables() WHERE table_name = 'only_here'");
  ASSERT_TRUE(std::holds_alternative<Result>(tables)) << std::get<std::string>(tables);
  EXPECT_EQ(std::get<Result>(tables).rows.at(0).at(0), Cell{std::int64_t{0}});
  driver.close(std::get<void*>(other));
  driver.close(first);
}

}  // namespace

// Type names and value conversion of text-protocol results, including the spatial, BIT,
// VECTOR and JSON forms only some servers send (the MySQL 8 codes 242 and 245 come from
// tables here, since the MariaDB server the integration tests run never sends them).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "mysql/geometry.hpp"
#include "mysql/value.hpp"
#include "results/rows.hpp"

namespace tessalune::mysql {
namespace {

// Flag 32 is unsigned_flag and 128 is binary_flag; length is read only for BIT, code 16. The name
// takes no part in converting a value.
MySqlColumnMeta col(std::uint8_t type, std::uint16_t flags = 0, std::uint32_t length = 0) { return {"c", type, flags, length}; }

// On an unexpected failure the test is marked failed with the error text, and a Null cell is
// returned so that the remaining checks still run.
CellValue ok(const MySqlColumnMeta& c, std::string_view v) {
  auto cell = mysql_convert_value(c, v);
  EXPECT_TRUE(cell) << (cell ? "" : cell.error().display());
  return cell ? *cell : CellValue(CellNull{});
}

// Gives the error text for comparison. An unexpected success fails the test and yields an empty
// string, since there is no error to read.
std::string refused(const MySqlColumnMeta& c, std::string_view v) {
  auto cell = mysql_convert_value(c, v);
  EXPECT_FALSE(cell);
  return cell ? std::string() : cell.error().display();
}

// Codes 4, 5 and 246 carry the flag yet keep their plain names, because the table has no unsigned
// form for them.
TEST(MySqlTypeNames, WireTypesWithTheUnsignedFlagOnIntegersOnly) {
  struct Case {
    std::uint8_t code;
    std::uint16_t flags;
    const char* name;
  } cases[] = {
      {1, 0, "tinyint"},       {1, 32, "tinyint unsigned"},
      {3, 32, "int unsigned"}, {8, 32, "bigint unsigned"},
      {9, 0, "mediumint"},     {9, 32, "mediumint unsigned"},
      {4, 32, "float"},        {5, 32, "double"},
      {246, 32, "decimal"},    {0, 0, "decimal"},
      {6, 0, "null"},          {14, 0, "date"},
      {17, 0, "timestamp"},    {20, 0, "typed_array"},
      {242, 0, "vector"},      {243, 0, "unknown"},
      {245, 0, "json"},        {252, 128, "blob"},
      {253, 0, "varchar"},     {254, 0, "string"},
      {255, 0, "geometry"},
  };
  // The optional compares with the text of c.name, so an absent name fails too. The cast prints
  // the code as a number, where std::uint8_t would print as a character.
  for (const Case& c : cases) EXPECT_EQ(mysql_type_name(c.code, c.flags), c.name) << int(c.code);
  // 21 and 241 are the two ends of the range without types, 100 lies inside it, and 244 is the
  // single gap after 243.
  for (int code : {21, 100, 241, 244}) EXPECT_FALSE(mysql_type_name(static_cast<std::uint8_t>(code), 0)) << code;
}

TEST(MySqlTypeNames, ColumnNamesDecodeLossilyAndUnknownTypesAreRefused) {
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, \xFFb would be read as one escape.
  auto column =
      mysql_sql_column({"a\xFF"
                        "b",
                        3, 0, 11});
  ASSERT_TRUE(column);
  EXPECT_EQ(column->name,
            "a\uFFFD"
            "b");
  EXPECT_EQ(column->datatype, "int");
  auto bad = mysql_sql_column({"x", 200, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Other error: unsupported column type 200");
}

// CellValue equality compares the alternative as well as the number, so -128 held as a
// std::int32_t would fail the first check. Values at the limits of a type also fail to parse if
// the width or sign is wrong.
TEST(MySqlValues, IntegersTakeTheWidthAndSignOfTheColumn) {
  EXPECT_EQ(ok(col(1), "-128"), CellValue(std::int8_t{-128}));
  EXPECT_EQ(ok(col(1, 32), "255"), CellValue(std::uint8_t{255}));
  EXPECT_EQ(ok(col(2, 32), "+65535"), CellValue(std::uint16_t{65535}));
  EXPECT_EQ(ok(col(3), "-5"), CellValue(std::int32_t{-5}));
  EXPECT_EQ(ok(col(3, 32), "4294967295"), CellValue(std::uint32_t{4294967295u}));
  EXPECT_EQ(ok(col(9), "-8388608"), CellValue(std::int64_t{-8388608}));
  EXPECT_EQ(ok(col(8, 32), "18446744073709551615"), CellValue(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(ok(col(8), "-9223372036854775808"), CellValue(std::numeric_limits<std::int64_t>::min()));
}

TEST(MySqlValues, NumberFailuresCarryTheParserText) {
  EXPECT_EQ(refused(col(3), ""), "parse int: cannot parse integer from empty string");
  EXPECT_EQ(refused(col(3), " 1"), "parse int: invalid digit found in string");
  // For an unsigned target the minus sign itself is the invalid digit; "too small" is the answer
  // for a signed type, as with -32769 below.
  EXPECT_EQ(refused(col(1, 32), "-1"), "parse int: invalid digit found in string");
  EXPECT_EQ(refused(col(1), "128"), "parse int: number too large to fit in target type");
  EXPECT_EQ(refused(col(2), "-32769"), "parse int: number too small to fit in target type");
  EXPECT_EQ(refused(col(5), ""), "parse float: cannot parse float from empty string");
  EXPECT_EQ(refused(col(4), "1.5x"), "parse float: invalid float literal");
  // C3 opens a two-byte sequence that never ends. The UTF-8 error shows that the encoding is
  // checked before the digits.
  EXPECT_EQ(refused(col(3), "\xC3"), "invalid UTF-8: incomplete utf-8 byte sequence from index 0");
}

TEST(MySqlValues, FloatsAndTextKinds) {
  EXPECT_EQ(ok(col(4), "1.5"), CellValue(1.5f));
  EXPECT_EQ(ok(col(5), "1e300"), CellValue(1e300));
  EXPECT_EQ(ok(col(5), "-2.5E-3"), CellValue(-2.5e-3));
  // Decimals, dates and times stay exactly as the server wrote them.
  EXPECT_EQ(ok(col(246), "12.50"), CellValue(std::string("12.50")));
  EXPECT_EQ(ok(col(11), "-838:59:59"), CellValue(std::string("-838:59:59")));
  EXPECT_EQ(ok(col(12), "2024-01-31 12:00:00"), CellValue(std::string("2024-01-31 12:00:00")));
  EXPECT_EQ(refused(col(10), "\xFF"), "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
  // NULL is Null in every column, and a NULL-typed column ignores what it carries.
  EXPECT_EQ(*mysql_convert_value(col(3), std::nullopt), CellValue(CellNull{}));
  EXPECT_EQ(ok(col(6), "anything"), CellValue(CellNull{}));
}

TEST(MySqlValues, BinaryColumnsFallBackToBlobOnlyWhenNotUtf8) {
  EXPECT_EQ(ok(col(253, 128), "abc"), CellValue(std::string("abc")));
  // The length is given because a plain literal would stop at the zero byte and lose it.
  EXPECT_EQ(ok(col(253, 128), std::string_view("\xFF\x00", 2)), CellValue(CellBlob{{0xFF, 0x00}}));
  EXPECT_EQ(ok(col(252), "text é"), CellValue(std::string("text é")));
  EXPECT_EQ(refused(col(254), "\xFF"), "invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(MySqlValues, BitKeepsTheDeclaredNumberOfBits) {
  // 0x05 is 00000101, and its last three bits are 101.
  EXPECT_EQ(ok(col(16, 0, 3), "\x05"), CellValue(std::string("101")));
  EXPECT_EQ(ok(col(16, 0, 10), "\x02\x01"), CellValue(std::string("1000000001")));
  EXPECT_EQ(ok(col(16, 0, 1), std::string_view("\x00", 1)), CellValue(std::string("0")));
  EXPECT_EQ(ok(col(16, 0, 1), "\x01"), CellValue(std::string("1")));
  EXPECT_EQ(mysql_bit_text("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 64), std::string(64, '1'));
  // Fewer bytes than the width says: every received bit, no read past the value.
  EXPECT_EQ(mysql_bit_text("\x81", 12), "10000001");
  EXPECT_EQ(mysql_bit_text("", 8), "");
}

TEST(MySqlValues, VectorIsUpperCaseHex) {
  EXPECT_EQ(ok(col(242), "\x01\xAB"), CellValue(std::string("0x01AB")));
  EXPECT_EQ(ok(col(242), ""), CellValue(std::string("0x")));
}

TEST(MySqlValues, JsonIsWrittenBackIndented) {
  EXPECT_EQ(ok(col(245), "{\"a\":1}"), CellValue(std::string("{\n  \"a\": 1\n}")));
  EXPECT_EQ(ok(col(245), " [1, \"x\"]\r\n\t"), CellValue(std::string("[\n  1,\n  \"x\"\n]")));
  // rfind with position 0 is a prefix test, so only the start of the parser's message is fixed.
  EXPECT_EQ(refused(col(245), "{\"a\":1} x").rfind("parse JSON: trailing characters", 0), 0u);
  EXPECT_EQ(refused(col(245), "").rfind("parse JSON: ", 0), 0u);
}

// The server's spatial form: little-endian SRID, then WKB.
class Wkb {
 public:
  // The SRID goes first in every value, even the default 0, so the calls chained after it add the
  // WKB part.
  explicit Wkb(std::uint32_t srid = 0) { u32(srid); }
  Wkb& u8(std::uint8_t v) {
    bytes_ += static_cast<char>(v);
    return *this;
  }
  // Shifting writes the lowest byte first on any host: 1001, or 0x3E9, becomes E9 03 00 00.
  Wkb& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Wkb& f64(double d) {
    const auto v = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  // The 1 marks little-endian data, then comes the type. With the SRID a point takes 4 + 1 + 4 +
  // 16 = 25 bytes.
  Wkb& head(std::uint32_t type) { return u8(1).u32(type); }
  Wkb& point(double x, double y) { return head(1).f64(x).f64(y); }
  // xs lists x and y in turn and needs an even number of values, since the count written is of
  // points: {0, 0, 1, 1} gives 2, then four doubles.
  Wkb& coords(std::initializer_list<double> xs) {
    u32(static_cast<std::uint32_t>(xs.size() / 2));
    for (double x : xs) f64(x);
    return *this;
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }
  // n must not exceed the size: the subtraction would wrap and substr would return everything.
  [[nodiscard]] std::string cut(std::size_t n) const { return bytes_.substr(0, bytes_.size() - n); }

 private:
  std::string bytes_;
};

// Folds both outcomes into one string so that a single comparison can cover either; the prefix
// keeps an error from passing as WKT.
std::string wkt(const std::string& internal) {
  auto out = mysql_geometry_wkt(internal);
  return out ? *out : "error: " + out.error();
}

TEST(MySqlGeometry, WritesEachKindAsWkt) {
  // WKB has no count to set to zero for a point, so NaN in both coordinates stands for an empty
  // one.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Types 1001 and 3001 are points with Z and with Z and M; the extra numbers are read and left
  // out of the text. The last case has two geometries one after the other, which come out as a
  // collection.
  struct Case {
    const char* what;
    std::string internal;
    const char* wkt;
  } cases[] = {
      {"point, SRID dropped", Wkb(4326).point(1, 2).bytes(), "POINT(1 2)"},
      {"fractions and negatives", Wkb().point(-0.5, 1e-7).bytes(), "POINT(-0.5 0.0000001)"},
      {"point Z keeps x and y", Wkb().head(1001).f64(1).f64(2).f64(3).bytes(), "POINT(1 2)"},
      {"point ZM", Wkb().head(3001).f64(1).f64(2).f64(3).f64(4).bytes(), "POINT(1 2)"},
      {"empty point", Wkb().point(nan, nan).bytes(), "POINT EMPTY"},
      {"line string", Wkb().head(2).coords({0, 0, 1, 1}).bytes(), "LINESTRING(0 0,1 1)"},
      {"empty line string", Wkb().head(2).u32(0).bytes(), "LINESTRING EMPTY"},
      {"polygon with a hole", Wkb().head(3).u32(2).coords({0, 0, 4, 0, 4, 4, 0, 0}).coords({1, 1, 2, 1, 2, 2, 1, 1}).bytes(),
       "POLYGON((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"},
      {"empty polygon", Wkb().head(3).u32(0).bytes(), "POLYGON EMPTY"},
      {"multi-point", Wkb().head(4).u32(2).point(1, 2).point(3, 4).bytes(), "MULTIPOINT((1 2),(3 4))"},
      {"multi-line-string", Wkb().head(5).u32(2).head(2).coords({0, 0, 1, 1}).head(2).coords({2, 2, 3, 3}).bytes(),
       "MULTILINESTRING((0 0,1 1),(2 2,3 3))"},
      {"multi-polygon", Wkb().head(6).u32(1).head(3).u32(1).coords({0, 0, 1, 0, 1, 1, 0, 0}).bytes(),
       "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))"},
      {"collection", Wkb().head(7).u32(2).point(1, 2).head(2).coords({0, 0, 1, 1}).bytes(),
       "GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))"},
      {"empty collection", Wkb().head(7).u32(0).bytes(), "GEOMETRYCOLLECTION EMPTY"},
      {"two top-level geometries", Wkb().point(1, 2).point(3, 4).bytes(), "GEOMETRYCOLLECTION(POINT(1 2),POINT(3 4))"},
  };
  for (const Case& c : cases) EXPECT_EQ(wkt(c.internal), c.wkt) << c.what;
}

TEST(MySqlGeometry, RefusesShortMalformedAndHostileInput) {
  const std::string short_input = "error: I/O error `failed to fill whole buffer`";
  const std::string format = "error: geometry format";
  EXPECT_EQ(wkt(std::string("\x01\x02\x03", 3)), short_input);
  EXPECT_EQ(wkt(Wkb().bytes()), short_input);
  EXPECT_EQ(wkt(Wkb().u8(1).u32(1).bytes().substr(0, 8)), short_input);
  EXPECT_EQ(wkt(Wkb().point(1, 2).cut(1)), short_input);
  // The point is complete, so the SRID with its top bit set is what gets refused.
  EXPECT_EQ(wkt(Wkb(0x80000000u).point(1, 2).bytes()), format);
  EXPECT_EQ(wkt(Wkb().u8(0).u32(1).f64(1).f64(2).bytes()), format);  // big-endian
  // Type 8 is one past the collection's 7, and 4001 is past the 3000 range used for the ZM point
  // above.
  EXPECT_EQ(wkt(Wkb().head(8).f64(1).f64(2).bytes()), format);
  EXPECT_EQ(wkt(Wkb().head(4001).f64(1).f64(2).bytes()), format);
  EXPECT_EQ(wkt(Wkb().head(4).u32(1).head(2).coords({0, 0}).bytes()), format);  // wrong member kind
  // A count far beyond the data fails when the data runs out, without reserving for it.
  EXPECT_EQ(wkt(Wkb().head(2).u32(0xFFFFFFFFu).f64(1).bytes()), short_input);
  // Collections nested deeper than the reader follows.
  Wkb deep;
  // Runs max_geometry_depth + 2 times, each turn opening a collection with one member. The point
  // then fills the innermost one, so the input is complete and depth alone causes the error.
  for (int i = 0; i <= max_geometry_depth + 1; ++i) deep.head(7).u32(1);
  deep.point(1, 2);
  EXPECT_EQ(wkt(deep.bytes()), format);
  // Through the cell converter the text gains its kind's prefix.
  EXPECT_EQ(refused(col(255), "\x01"), "parse geometry: I/O error `failed to fill whole buffer`");
}

// The rows a result is read into hold, cell by cell, what the conversion makes: the same kind,
// the same text or bytes or number, and the same refusal with nothing written.
TEST(MySqlValues, RowsTakeTheCellTheConversionMakes) {
  // The table below holds only a view into this string, so the string has to outlive it.
  const std::string point_wkb = Wkb(4326).point(1, 2).bytes();
  struct Case {
    MySqlColumnMeta column;
    std::optional<std::string_view> value;
  } cases[] = {
      {col(253), std::nullopt},
      {col(253), "t1234"},
      {col(253), ""},
      {col(253), "h\xC3\xA9llo"},
      {col(253), "\xFF"},                       // not UTF-8 and not binary: refused
      {col(253, 128), "\xFF\x00"},              // binary: bytes
      {col(252, 128), "plain text"},            // binary but UTF-8: text
      {col(254), std::string_view("a\0b", 3)},  // a NUL is UTF-8
      {col(246), "12.50"},
      {col(12), "2024-01-31 10:00:00"},
      {col(247), "\xC3"},  // a cut sequence in an enum: refused
      {col(1), "-128"},
      {col(1, 32), "255"},
      {col(3), "x"},  // refused by the parser
      {col(8, 32), "18446744073709551615"},
      {col(9), "-8388608"},
      {col(4), "1.5"},
      {col(5), "1e300"},
      {col(6), "anything"},
      {col(16, 0, 10), "\x02\x01"},
      {col(242), "\x01\xAB"},
      {col(245), "{\"a\":[1,2]}"},
      {col(245), "{"},
      {col(255), point_wkb},
  };
  // Both functions get the same column and value. For texts and byte strings mysql_add_value has
  // its own code, and this comparison is what keeps it in step with mysql_convert_value.
  for (const Case& c : cases) {
    const std::string shown = c.value ? std::string(*c.value) : std::string("NULL");
    auto cell = mysql_convert_value(c.column, c.value);
    results::Rows rows;
    rows.open_row(1);
    auto added = mysql_add_value(rows, c.column, c.value);
    // The lines below read cell and added on the same terms, so the test stops here if one failed
    // and the other did not.
    ASSERT_EQ(added.has_value(), cell.has_value()) << int(c.column.type) << " " << shown;
    if (!cell) {
      EXPECT_EQ(added.error().display(), cell.error().display()) << int(c.column.type) << " " << shown;
      continue;
    }
    // The expected row is built from the converted cell alone, with a visitor like the one in
    // mysql_add_value, and not from the raw bytes.
    results::Rows expected;
    expected.open_row(1);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, CellNull>)
            expected.add_null();
          else if constexpr (std::is_same_v<T, std::string>)
            expected.add_text(v);
          else if constexpr (std::is_same_v<T, CellBlob>)
            expected.add_bytes(v.bytes.data(), v.bytes.size());
          else
            expected.add_number(v);
        },
        *cell);
    EXPECT_EQ(rows, expected) << int(c.column.type) << " " << shown;
    // The kind is compared by itself too, which tells a text from a blob holding the same bytes.
    EXPECT_EQ(rows[0].at(0).kind(), expected[0].at(0).kind()) << int(c.column.type) << " " << shown;
  }
}

}  // namespace
}  // namespace tessalune::mysql

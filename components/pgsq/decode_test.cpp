// The built-in type table and text-format value decoding with its error texts.
#include <gtest/gtest.h>

#include <cmath>

#include "pgsq/decode.hpp"

namespace tessalune::pgsq {
namespace {

// Builds a nullable-agnostic text column for a built-in type. The last field is the text-format
// flag: NullIsNullForEveryColumn sets it to false to reach the format error.
PgColumn known(std::uint32_t oid) { return {"c", PgTypeKnown{oid}, true}; }

// Gives a fixed marker when the cell decodes, so a case that should fail shows up as a text
// mismatch and error() is read only on a failed result.
std::string decode_error(std::uint32_t oid, std::string_view cell) {
  auto r = pg_decode_text_value(known(oid), cell);
  return r ? std::string("<decoded>") : r.error().display();
}

TEST(PgTypeTable, NamesTheBuiltinOidsAsTheCatalogDoes) {
  // The count catches a row added to or lost from the table even when none of the OIDs sampled
  // below is touched.
  EXPECT_EQ(pg_builtin_type_count(), 174u);
  struct Row {
    std::uint32_t oid;
    const char* name;
  };
  for (Row r : {Row{16, "bool"}, Row{17, "bytea"}, Row{20, "int8"}, Row{26, "oid"}, Row{114, "json"}, Row{705, "unknown"},
                Row{1007, "_int4"}, Row{1043, "varchar"}, Row{1184, "timestamptz"}, Row{1700, "numeric"}, Row{2950, "uuid"},
                Row{3802, "jsonb"}, Row{6157, "_int8multirange"}})
    EXPECT_EQ(pg_builtin_type_name(r.oid), std::optional<std::string_view>(r.name)) << r.oid;
  // Built-in OIDs outside the table are named through the catalog like user types.
  for (std::uint32_t oid : {0u, 15u, 31u, 32u, 194u, 3220u, 3221u, 4600u, 5038u, 6158u, 4294967295u})
    EXPECT_EQ(pg_builtin_type_name(oid), std::nullopt) << oid;
}

TEST(PgTypeTable, MapsColumnsInOrder) {
  // One column of a known OID and two named ones: the known type goes through the table, while a
  // name is passed on as it is, even when it is empty.
  auto columns = pg_type_name({known(23), {"e", PgTypeNamed{"mood"}, true}, {"x", PgTypeNamed{""}, true}});
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].datatype, "int4");
  EXPECT_EQ(columns[1].name, "e");
  EXPECT_EQ(columns[1].datatype, "mood");
  EXPECT_EQ(columns[2].datatype, "");
}

TEST(PgDecode, NullIsNullForEveryColumn) {
  for (std::uint32_t oid : {16u, 23u, 17u, 3802u})
    EXPECT_EQ(*pg_decode_text_value(known(oid), std::nullopt), CellValue{CellNull{}});
  // Null is settled before the format is looked at: this binary column decodes a null, and only a
  // real value such as "1" brings the format error.
  PgColumn binary{"b", PgTypeKnown{23}, false};
  EXPECT_EQ(*pg_decode_text_value(binary, std::nullopt), CellValue{CellNull{}});
  EXPECT_EQ(pg_decode_text_value(binary, "1").error().display(), "Unsupported format: Only support 'text' format");
}

TEST(PgDecode, Bools) {
  // "tx" counts as true because the first byte alone decides.
  for (std::string_view t : {"t", "true", "tx"}) EXPECT_EQ(*pg_decode_text_value(known(16), t), CellValue{true});
  for (std::string_view f : {"f", "false"}) EXPECT_EQ(*pg_decode_text_value(known(16), f), CellValue{false});
  // The error shows the offending byte as a decimal number, 49 for '1' and 120 for 'x'. An empty
  // cell has no byte to show, so the quotes stay empty.
  EXPECT_EQ(decode_error(16, "1"), "Invalid bool: '49'");
  EXPECT_EQ(decode_error(16, "x"), "Invalid bool: '120'");
  EXPECT_EQ(decode_error(16, ""), "Invalid bool: ''");
}

TEST(PgDecode, IntegersWithTheirReasons) {
  // CellValue equality also compares which alternative is held, so these lines pin the C++ type
  // chosen for each OID as well as the number at the edge of its range.
  EXPECT_EQ(*pg_decode_text_value(known(21), "-32768"), CellValue{std::int16_t{-32768}});
  EXPECT_EQ(*pg_decode_text_value(known(23), "+7"), CellValue{std::int32_t{7}});
  EXPECT_EQ(*pg_decode_text_value(known(20), "-9223372036854775808"), CellValue{INT64_MIN});
  EXPECT_EQ(*pg_decode_text_value(known(26), "4294967295"), CellValue{std::uint32_t{4294967295u}});
  struct Case {
    std::uint32_t oid;
    std::string cell;
    const char* text;
  };
  // Blanks are not trimmed, and a minus sign on the unsigned type 26 is a bad digit, not a number
  // too small. The last case shows that UTF-8 is checked before the digits are parsed.
  for (const Case& c :
       {Case{21, "32768", "Parse int: number too large to fit in target type"},
        Case{21, "-32769", "Parse int: number too small to fit in target type"},
        Case{21, "", "Parse int: cannot parse integer from empty string"},
        Case{21, "-", "Parse int: invalid digit found in string"}, Case{21, " 5", "Parse int: invalid digit found in string"},
        Case{23, "5 ", "Parse int: invalid digit found in string"}, Case{26, "-1", "Parse int: invalid digit found in string"},
        Case{23, "1\xFF", "Invalid uft8: invalid utf-8 sequence of 1 bytes from index 1"}})
    EXPECT_EQ(decode_error(c.oid, c.cell), c.text) << c.cell;
}

TEST(PgDecode, Floats) {
  EXPECT_EQ(*pg_decode_text_value(known(701), "1.5e3"), CellValue{1500.0});
  EXPECT_EQ(*pg_decode_text_value(known(700), "0.1"), CellValue{0.1f});
  // NaN is unequal to itself, so comparing two CellValues would fail here even for a correct
  // result.
  EXPECT_TRUE(std::isnan(std::get<double>(*pg_decode_text_value(known(701), "NaN"))));
  EXPECT_EQ(*pg_decode_text_value(known(701), "Infinity"), CellValue{HUGE_VAL});
  EXPECT_EQ(*pg_decode_text_value(known(700), "-Infinity"), CellValue{-HUGE_VALF});
  EXPECT_EQ(decode_error(701, ""), "Parse float: cannot parse float from empty string");
  EXPECT_EQ(decode_error(701, "1.5x"), "Parse float: invalid float literal");
}

TEST(PgDecode, ByteaHex) {
  EXPECT_EQ(*pg_decode_text_value(known(17), "\\x"), CellValue{CellBlob{}});
  // Hex digits of either case may be mixed, and a zero byte does not end the value.
  EXPECT_EQ(*pg_decode_text_value(known(17), "\\x00fFa1"), (CellValue{CellBlob{{0x00, 0xFF, 0xA1}}}));
  EXPECT_EQ(decode_error(17, "\\xabc"), "Parse bytes: Odd number of digits");
  EXPECT_EQ(decode_error(17, "\\xzz"), "Parse bytes: Invalid character 'z' at position 0");
  // Positions count from the first digit after the \x prefix, so the G in \x4G is at 1.
  EXPECT_EQ(decode_error(17, "\\x4G"), "Parse bytes: Invalid character 'G' at position 1");
  EXPECT_EQ(decode_error(17, "ABC"), "Invalid bytes: bytes must start with '\\x'");
  EXPECT_EQ(decode_error(17, "\\"), "Invalid bytes: bytes must start with '\\x'");
}

TEST(PgDecode, TextAndJson) {
  // Text keeps the server's bytes, with U+FFFD for invalid sequences; json stays as sent.
  EXPECT_EQ(*pg_decode_text_value(known(25), "a\xFFz"), CellValue{std::string("a\xEF\xBF\xBDz")});
  // The two blanks after the colon survive, which shows that json text is not parsed and
  // rewritten.
  EXPECT_EQ(*pg_decode_text_value(known(114), "{\"a\":  1}"), CellValue{std::string("{\"a\":  1}")});
  EXPECT_EQ(*pg_decode_text_value({"u", PgTypeNamed{""}, true}, "happy"), CellValue{std::string("happy")});
  // jsonb is written anew, two spaces per level, members in the byte order of their names.
  EXPECT_EQ(*pg_decode_text_value(known(3802), "{\"a\": 1}"), CellValue{std::string("{\n  \"a\": 1\n}")});
  EXPECT_EQ(*pg_decode_text_value(known(3802), R"({"d": "x\u00e9\"\/", "a": [1, {"b": null}, []], "c": {}})"),
            CellValue{std::string("{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    },\n    []\n  ],\n  \"c\": {},\n"
                                  "  \"d\": \"x\xC3\xA9\\\"/\"\n}")});
  // The surrogate pair d834 dd1e joins into U+1D11E, four bytes in UTF-8, and the blanks around
  // the value are dropped.
  EXPECT_EQ(*pg_decode_text_value(known(3802), " \"\\ud834\\udd1e\" "), CellValue{std::string("\"\xF0\x9D\x84\x9E\"")});
  // Among these are a leading zero, a second value after the first, an unknown escape and half a
  // surrogate pair.
  for (std::string_view bad : {"{\"a\": 1", "[1,]", "{\"a\" 1}", "01", "1 2", "\"\\q\"", "", "tru", "\"\\ud834\""})
    EXPECT_TRUE(decode_error(3802, bad).starts_with("Invalid JSON: ")) << bad << " -> " << decode_error(3802, bad);
  // Columns count from 1, so the bracket after the comma is at 4.
  EXPECT_EQ(decode_error(3802, "[1,]"), "Invalid JSON: trailing comma at line 1 column 4");
}

}  // namespace
}  // namespace tessalune::pgsq

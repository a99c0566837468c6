#include "database/records.hpp"

#include <gtest/gtest.h>

#include "database/error.hpp"
#include "json/value.hpp"

namespace tessalune::database {
namespace {

TEST(DatabaseRecords, FirstCellTextRefusesAnythingButATextFirstCell) {
  const std::vector<Rows> refused{
      {},                     // no rows
      {Row{}},                // a first row without cells
      {Row{CellValue{}}},     // a null first cell is no empty text
      {Row{CellValue(std::int64_t{15})}, Row{CellValue("15.4")}},  // a number, whatever follows
  };
  for (const auto& rows : refused) {
    auto text = first_cell_text(rows);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind(), DatabaseErrorKind::Io);
    EXPECT_EQ(text.error().display(), "IO error: Received no result of type 'String'");
  }
  auto version = first_cell_text({Row{CellValue("PostgreSQL 15.4"), CellValue(true)}, Row{CellValue("other")}});
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, "PostgreSQL 15.4");
}

TEST(DatabaseRecords, JsonCellWritesIndentedJsonInKeyOrder) {
  auto value = json::parse_value(R"({"b": 1, "a": [true, null]})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json_cell(std::move(*value)),
            CellValue("{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}"));

  const std::vector<std::pair<std::string, std::string>> scalars{
      {"{}", "{}"}, {"[]", "[]"}, {"\"abc\"", "\"abc\""}, {"null", "null"}, {"42", "42"}, {"-1.5", "-1.5"}};
  for (const auto& [input, expected] : scalars) {
    auto parsed = json::parse_value(input);
    ASSERT_TRUE(parsed.has_value()) << input;
    EXPECT_EQ(json_cell(std::move(*parsed)).get<std::string>(), expected) << input;
  }
}

TEST(DatabaseRecords, CellKindFollowsTheFixedOrder) {
  // The binary tags derive from this order, so a reordered variant would change the wire format.
  const std::vector<std::pair<CellValue, CellKind>> cells{
      {CellValue{}, CellKind::Null}, {CellValue(false), CellKind::Bool},
      {CellValue(std::int8_t{1}), CellKind::I8}, {CellValue(std::uint8_t{1}), CellKind::U8},
      {CellValue(std::int16_t{1}), CellKind::I16}, {CellValue(std::uint16_t{1}), CellKind::U16},
      {CellValue(std::int32_t{1}), CellKind::I32}, {CellValue(std::uint32_t{1}), CellKind::U32},
      {CellValue(1.0f), CellKind::F32}, {CellValue(std::int64_t{1}), CellKind::I64},
      {CellValue(std::uint64_t{1}), CellKind::U64}, {CellValue(1.0), CellKind::F64},
      {CellValue("t"), CellKind::Text}, {CellValue(CellBytes{1}), CellKind::Blob},
      {CellValue(CellArray{}), CellKind::Array}, {CellValue(CellObject{}), CellKind::Object}};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].first.kind(), cells[i].second);
    EXPECT_EQ(static_cast<std::size_t>(cells[i].second), i);
  }
}

}  // namespace
}  // namespace tessalune::database

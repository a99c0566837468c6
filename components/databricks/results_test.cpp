// Row sets into rows: the row-wise and column-wise layouts, null bitmaps, the schema types
// that narrow a column, and the pages that are refused.
#include <gmock/gmock.h>

#include "databricks/results.hpp"

namespace tessalune::databricks {
namespace {

ColumnDesc typed(std::int32_t id) { return ColumnDesc{"c", {TypeEntry(id)}, 0, {}}; }

FetchResultsResp columns_page(std::vector<Column> columns, std::optional<bool> more = std::nullopt) {
  FetchResultsResp reply;
  reply.has_more_rows = more;
  reply.results = RowSet{};
  reply.results->columns = std::move(columns);
  return reply;
}

TEST(Rows, RowWiseCellsKeepTheirKinds) {
  FetchResultsResp reply;
  reply.results = RowSet{};
  reply.results->rows = {{ColumnValue(std::int32_t{5}), ColumnValue(), ColumnValue(1.5)}, {ColumnValue(std::int8_t{1})}};
  auto page = databricks_rows_from_row_set({typed(5)}, std::move(reply));
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->more);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0], (DatabricksRow{std::int32_t{5}, std::monostate{}, 1.5}));  // the schema plays no part
  EXPECT_EQ(page->rows[1], (DatabricksRow{std::int8_t{1}}));
}

TEST(Rows, ColumnWiseNullsAndNarrowingTypes) {
  auto page = databricks_rows_from_row_set(
      {typed(1), typed(4), typed(5), typed(6)},
      columns_page(
          {Column{std::vector<std::int32_t>{300, -1, 7}, std::string("\x05")}, Column{std::vector<std::int64_t>{1, 2, 3}, ""},
           Column{std::vector<double>{0.1, 0.2, 0.3}, ""}, Column{std::vector<double>{0.1, 0.2, 0.3}, ""}},
          true));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->more);
  ASSERT_EQ(page->rows.size(), 3u);
  EXPECT_EQ(page->rows[0], (DatabricksRow{std::monostate{}, std::int64_t{1}, 0.1f, 0.1}));
  EXPECT_EQ(page->rows[1], (DatabricksRow{std::int8_t{-1}, std::int64_t{2}, 0.2f, 0.2}));
  EXPECT_EQ(page->rows[2][0], DatabricksValue(std::monostate{}));

  // TINYINT keeps the low 8 bits; without a description the value stays a 32-bit Int.
  auto narrowed = databricks_rows_from_row_set({typed(1)}, columns_page({Column{std::vector<std::int32_t>{300}, ""}}));
  EXPECT_EQ(narrowed->rows[0][0], DatabricksValue(std::int8_t{44}));
  auto plain = databricks_rows_from_row_set({}, columns_page({Column{std::vector<std::int32_t>{300}, ""}}));
  EXPECT_EQ(plain->rows[0][0], DatabricksValue(std::int32_t{300}));
  auto small = databricks_rows_from_row_set({typed(2)}, columns_page({Column{std::vector<std::int32_t>{70000}, ""}}));
  EXPECT_EQ(small->rows[0][0], DatabricksValue(static_cast<std::int16_t>(70000)));

  // Row 9 is bit 1 of the second byte.
  auto nine =
      databricks_rows_from_row_set({}, columns_page({Column{std::vector<std::string>(10, "x"), std::string("\x00\x02", 2)}}));
  for (std::size_t r = 0; r < 10; ++r) EXPECT_EQ(std::holds_alternative<std::monostate>(nine->rows[r][0]), r == 9) << r;
  auto bytes =
      databricks_rows_from_row_set({}, columns_page({Column{Bytes{{"\x01\x02"}}, ""}, Column{std::vector<std::uint8_t>{1}, ""}}));
  EXPECT_EQ(bytes->rows[0], (DatabricksRow{BinaryValue{"\x01\x02"}, true}));
}

TEST(Rows, TheFirstColumnCountsTheRowsAndShorterColumnsAreRefused) {
  // A present but empty column list gives no rows, even with row-wise rows beside it.
  auto empty = columns_page({});
  empty.results->rows = {{ColumnValue(true)}};
  EXPECT_TRUE(databricks_rows_from_row_set({}, std::move(empty))->rows.empty());
  // No values in the first column: no rows.
  EXPECT_TRUE(databricks_rows_from_row_set(
                  {}, columns_page({Column{std::vector<std::int64_t>{}, ""}, Column{std::vector<std::int64_t>{1}, ""}}))
                  ->rows.empty());
  // Longer columns give only as many values as the first.
  auto longer = databricks_rows_from_row_set(
      {}, columns_page({Column{std::vector<std::int64_t>{1}, ""}, Column{std::vector<std::int64_t>{2, 3}, ""}}));
  EXPECT_EQ(longer->rows, (std::vector<DatabricksRow>{{std::int64_t{1}, std::int64_t{2}}}));
  // A shorter one would be read past its end: the page is refused.
  auto shorter = databricks_rows_from_row_set(
      {}, columns_page({Column{std::vector<std::int64_t>{1, 2, 3}, ""}, Column{std::vector<std::string>{"a"}, ""}}));
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().display(), "Operation failed: Result column 2 holds 1 values for 3 rows");
}

TEST(Rows, RefusedPages) {
  FetchResultsResp failing = columns_page({});
  failing.status.code = 3;
  failing.status.display_message = "gone";
  EXPECT_EQ(databricks_rows_from_row_set({}, failing).error().display(), "Status error: 3 gone");
  failing.status.code = 1;
  EXPECT_TRUE(databricks_rows_from_row_set({}, failing));
  FetchResultsResp none;
  EXPECT_EQ(databricks_rows_from_row_set({}, none).error().display(), "Operation failed: No row set returned from fetch");
  FetchResultsResp arrow = columns_page({Column{std::vector<std::int64_t>{1}, ""}});
  arrow.results->arrow_batches = {"ipc"};
  EXPECT_EQ(databricks_rows_from_row_set({}, arrow).error().display(),
            "Unsupported result format: Arrow IPC result format is not supported; disable Arrow results on the cluster");
}

}  // namespace
}  // namespace tessalune::databricks

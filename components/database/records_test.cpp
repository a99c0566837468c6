#include "database/records.hpp"

#include <gtest/gtest.h>

#include "database/error.hpp"

namespace tessalune::database {
namespace {

TEST(DatabaseRecords, FirstCellTextRefusesAnythingButATextFirstCell) {
  const std::vector<Rows> refused{
      {},                                                          // no rows
      {Row{}},                                                     // a first row without cells
      {Row{CellValue{}}},                                          // a null first cell is no empty text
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

}  // namespace
}  // namespace tessalune::database

#pragma once
// A statement's result in the client's own form: columns named by their schema, rows of
// typed values, from row-wise or column-wise row sets (Arrow batches are refused).
//
// Column-wise, the first column's length is the row count, and each column's schema type
// steers its kind: TINYINT and SMALLINT narrow the 32-bit integer columns, FLOAT narrows the
// doubles. A column holding fewer values than the first is refused rather than read past.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "databricks/error.hpp"
#include "databricks/records.hpp"

namespace tessalune::databricks {

struct DatabricksColumn {
  std::string name;
  std::string type_name;
  friend bool operator==(const DatabricksColumn&, const DatabricksColumn&) = default;
};

struct BinaryValue {
  std::string bytes;
  friend bool operator==(const BinaryValue&, const BinaryValue&) = default;
};

// BigInt, Binary, Boolean, Double, Float, Int, Null, SmallInt, String, TinyInt.
using DatabricksValue = std::variant<std::int64_t, BinaryValue, bool, double, float, std::int32_t, std::monostate, std::int16_t,
                                     std::string, std::int8_t>;
using DatabricksRow = std::vector<DatabricksValue>;

// The primitive type ids 0 to 22 by name; the two interval names hold blanks.
inline constexpr std::array<std::string_view, 23> databricks_type_names{"BOOLEAN",
                                                                        "TINYINT",
                                                                        "SMALLINT",
                                                                        "INT",
                                                                        "BIGINT",
                                                                        "FLOAT",
                                                                        "DOUBLE",
                                                                        "STRING",
                                                                        "TIMESTAMP",
                                                                        "BINARY",
                                                                        "ARRAY",
                                                                        "MAP",
                                                                        "STRUCT",
                                                                        "UNION",
                                                                        "USER_DEFINED",
                                                                        "DECIMAL",
                                                                        "NULL",
                                                                        "DATE",
                                                                        "VARCHAR",
                                                                        "CHAR",
                                                                        "INTERVAL YEAR TO MONTH",
                                                                        "INTERVAL DAY TO SECOND",
                                                                        "TIMESTAMP_NTZ"};

// One column per description: its name, and the name of its first type entry ("UNKNOWN"
// without entries, "STRING" for an id past the table).
[[nodiscard]] std::vector<DatabricksColumn> databricks_columns_from_schema(const std::vector<ColumnDesc>& columns);

struct RowPage {
  std::vector<DatabricksRow> rows;
  bool more = false;  // hasMoreRows present and true
};

// The rows of one fetched page. Fails on a failing status ("FetchResults failed"), a page
// without row set, Arrow batches, or a column shorter than the first.
[[nodiscard]] Result<RowPage, DatabricksError> databricks_rows_from_row_set(const std::vector<ColumnDesc>& columns,
                                                                            FetchResultsResp reply);

}  // namespace tessalune::databricks

#pragma once
// The result records every engine client hands to the layer: cells (cells.hpp), rows held in
// their answer encoding (rows.hpp), and a query's columns and counts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/cells.hpp"
#include "database/rows.hpp"

namespace tessalune::json {
class Value;
}

namespace tessalune::database {

class DatabaseError;

struct SqlColumn {
  std::string name;
  std::string datatype;  // the engine's own type name, as the producing client writes it
  friend bool operator==(const SqlColumn&, const SqlColumn&) = default;
};

struct SqlQueryResult {
  std::vector<SqlColumn> columns;
  Rows rows;
  std::optional<std::uint64_t> rows_affected;  // absent when the engine reports no count
  std::uint32_t duration = 0;                  // milliseconds
};

// The text of the first cell of the first row (a server version, for instance). No rows, an
// empty first row or a first cell that is not Text fails with the Io error
// "Received no result of type 'String'". The rows are consumed.
[[nodiscard]] Result<std::string, DatabaseError> first_cell_text(Rows rows);

// A JSON value as a Text cell of indented JSON (two spaces per level, members in the value
// tree's key order). Never fails.
[[nodiscard]] CellValue json_cell(json::Value value);

}  // namespace tessalune::database

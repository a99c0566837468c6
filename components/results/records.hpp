#pragma once
// The result records every engine client hands to the engine layer: cells (cells.hpp), rows
// held in their answer encoding (rows.hpp), and a query's columns and counts. They sit below
// both, so a client builds its answer in the layer's own form without knowing the layer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/cells.hpp"
#include "results/rows.hpp"

namespace tessalune::json {
class Value;
}

namespace tessalune::results {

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

// A JSON value as a Text cell of indented JSON (two spaces per level, members in the value
// tree's key order). Never fails.
[[nodiscard]] CellValue json_cell(json::Value value);

}  // namespace tessalune::results

/*
 * Compares cells and renders JSON values into Text cells.
 */
#include "results/records.hpp"

#include "json/value.hpp"

namespace tessalune::results {

// Variants holding different kinds are unequal, so I32 1 differs from I64 1.
bool operator==(const CellValue& a, const CellValue& b) { return a.data_ == b.data_; }

CellValue json_cell(json::Value value) {
  std::string out;
  out.reserve(128);
  json::write_value_pretty(out, value);
  return CellValue(std::move(out));
}

}  // namespace tessalune::results

#pragma once
// Reading a finished `ts_query` result into the engine's result record. Every driver answers its
// columns and values through the same two calls; only the value kinds differ, so each driver
// hands in its own cell reader.
#include <cstdint>
#include <string>

#include "database/records.hpp"
#include "dylib/abi.h"

namespace tessalune::dylib {

using QueryColumnFn = void (*)(TsDriverColumn* column, void* query, std::uint64_t column_index);
using QueryValueFn = void (*)(TsDriverValue* value, void* query, std::uint64_t row, std::uint64_t column);

// Appends the query's columns and rows to `result`. The driver owns every text it lends; each
// is copied before the next call.
template <class CellOf>
void read_driver_rows(database::SqlQueryResult& result, void* query, std::uint64_t column_count,
                      std::uint64_t row_count, QueryColumnFn column_fn, QueryValueFn value_fn, CellOf cell_of) {
  result.columns.reserve(column_count);
  for (std::uint64_t c = 0; c < column_count; ++c) {
    TsDriverColumn column{};
    column_fn(&column, query, c);
    result.columns.push_back({std::string(column.name.len ? column.name.data : "", column.name.len),
                              std::string(column.type.len ? column.type.data : "", column.type.len)});
  }
  result.rows.reserve(row_count);
  for (std::uint64_t r = 0; r < row_count; ++r) {
    auto& row = result.rows.emplace_back();
    row.reserve(column_count);
    for (std::uint64_t c = 0; c < column_count; ++c) {
      TsDriverValue value{};
      value_fn(&value, query, r, c);
      row.push_back(cell_of(value));
    }
  }
}

}  // namespace tessalune::dylib

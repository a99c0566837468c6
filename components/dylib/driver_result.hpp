#pragma once
// Reading a finished `ts_query` result into the engine's result record. Every driver answers its
// columns and values through the same two calls; only the value kinds differ, so each driver
// hands in its own cell reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "results/records.hpp"
#include "dylib/abi.h"

namespace tessalune::dylib {

using QueryColumnFn = void (*)(TsDriverColumn* column, void* query, std::uint64_t column_index);
using QueryValueFn = void (*)(TsDriverValue* value, void* query, std::uint64_t row, std::uint64_t column);
using QueryReleaseFn = void (*)(void* query, std::uint64_t rows);

// Rows read between two releases of the driver's copy (QueryReleaseFn).
inline constexpr std::uint64_t driver_release_rows = 16384;

// Appends the query's columns and rows to `result`. `append_cell(rows, value)` adds the cell of
// one driver value to the open row. The driver owns every text it lends; each is copied before
// the next call. Where the driver can (`release_fn` not null), the rows already read are let go
// as the reading goes on, so that the result is never held whole twice.
template <class AppendCell>
void read_driver_rows(results::SqlQueryResult& result, void* query, std::uint64_t column_count, std::uint64_t row_count,
                      QueryColumnFn column_fn, QueryValueFn value_fn, AppendCell append_cell,
                      QueryReleaseFn release_fn = nullptr) {
  result.columns.reserve(column_count);
  for (std::uint64_t c = 0; c < column_count; ++c) {
    TsDriverColumn column{};
    column_fn(&column, query, c);
    result.columns.push_back({std::string(column.name.len ? column.name.data : "", column.name.len),
                              std::string(column.type.len ? column.type.data : "", column.type.len)});
  }
  result.rows.reserve(row_count);
  for (std::uint64_t r = 0; r < row_count; ++r) {
    result.rows.open_row(column_count);
    for (std::uint64_t c = 0; c < column_count; ++c) {
      TsDriverValue value{};
      value_fn(&value, query, r, c);
      append_cell(result.rows, value);
    }
    if (release_fn != nullptr && (r + 1) % driver_release_rows == 0) release_fn(query, r + 1);
  }
}

}  // namespace tessalune::dylib

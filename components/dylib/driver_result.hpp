#pragma once
// Reading a finished `ts_query` result into the engine's result record. Every driver answers its
// columns and values through the same two calls; only the value kinds differ, so each driver
// hands in its own cell reader.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "database/records.hpp"
#include "dylib/abi.h"

namespace tessalune::dylib {

// Asks for transparent huge pages over the whole 2 MiB pages inside a large, not yet touched
// allocation: every fresh 4 KiB page costs a fault, and a million-row list touches thousands.
// Advice only; nothing changes where the system does not take it.
inline void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

using QueryColumnFn = void (*)(TsDriverColumn* column, void* query, std::uint64_t column_index);
using QueryValueFn = void (*)(TsDriverValue* value, void* query, std::uint64_t row, std::uint64_t column);

// Appends the query's columns and rows to `result`. `append_cell(row, value)` adds the cell of
// one driver value to the row, built in place. The driver owns every text it lends; each is
// copied before the next call. The rows and each row are sized before they are filled.
template <class AppendCell>
void read_driver_rows(database::SqlQueryResult& result, void* query, std::uint64_t column_count,
                      std::uint64_t row_count, QueryColumnFn column_fn, QueryValueFn value_fn,
                      AppendCell append_cell) {
  result.columns.reserve(column_count);
  for (std::uint64_t c = 0; c < column_count; ++c) {
    TsDriverColumn column{};
    column_fn(&column, query, c);
    result.columns.push_back({std::string(column.name.len ? column.name.data : "", column.name.len),
                              std::string(column.type.len ? column.type.data : "", column.type.len)});
  }
  result.rows.reserve(row_count);
  advise_huge_pages(result.rows.data(), row_count * sizeof(database::Row));
  for (std::uint64_t r = 0; r < row_count; ++r) {
    auto& row = result.rows.emplace_back();
    row.reserve(column_count);
    for (std::uint64_t c = 0; c < column_count; ++c) {
      TsDriverValue value{};
      value_fn(&value, query, r, c);
      append_cell(row, value);
    }
  }
}

}  // namespace tessalune::dylib

#pragma once
// The MySQL and SQL Server clients collect rows as lists of their own variant cells; both hand
// them to the layer through this one copy. A client's cell kinds map by their types: its empty
// null type, bool, the number types, std::string texts, and a blob type holding `bytes`.
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "database/records.hpp"

namespace tessalune::database {

template <class Cell>
Rows rows_of_client_cells(std::vector<std::vector<Cell>> source) {
  Rows rows;
  for (auto& cells : source) {
    rows.open_row(cells.size());
    for (const auto& cell : cells)
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
              rows.add_bool(v);
            else if constexpr (std::is_arithmetic_v<T>)
              rows.add_number(v);
            else if constexpr (std::is_same_v<T, std::string>)
              rows.add_text(v);
            else if constexpr (requires { v.bytes.data(); })
              rows.add_bytes(v.bytes.data(), v.bytes.size());
            else {
              static_assert(std::is_empty_v<T>, "a client cell kind without a mapping");
              rows.add_null();
            }
          },
          cell);
    // Each row's client cells go as soon as they are written, so the two forms never both hold
    // the whole result.
    std::vector<Cell>().swap(cells);
  }
  return rows;
}

// A client's columns (each with `name` and `datatype`) and rows as the layer's query result;
// the counts and the duration are the caller's to fill.
template <class Column, class Cell>
SqlQueryResult query_result_of_client(std::vector<Column> columns, std::vector<std::vector<Cell>> rows) {
  SqlQueryResult out;
  out.columns.reserve(columns.size());
  for (auto& column : columns) out.columns.push_back({std::move(column.name), std::move(column.datatype)});
  out.rows = rows_of_client_cells(std::move(rows));
  return out;
}

}  // namespace tessalune::database

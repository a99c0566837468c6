#pragma once
// The clients collect rows as lists of their own variant cells; all of them hand them to the
// layer through this one copy. A client's cell kinds map by their types: its empty null type,
// bool, the number types, std::string texts, and a blob type holding `bytes`.
//
// The statement helpers below turn one statement's client answer (a Result holding the client's
// result, or its error) into what an arm's entry point answers, so every arm's select, query,
// execute and test read the same way.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "database/error.hpp"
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

// The error mapping of a statement already answered in the layer's error: passes it as it is.
struct KeepError {
  DatabaseError operator()(DatabaseError error) const { return error; }
};

// A statement's rows as the layer's first result set. The client's answer is either a result
// with `rows` or the rows themselves; `to_error` maps the client's error.
template <class ClientResult, class Error, class ToError = KeepError>
Result<Rows, DatabaseError> rows_of_statement(Result<ClientResult, Error> result, ToError to_error = {}) {
  if (!result) return Unexpected(to_error(std::move(result.error())));
  if constexpr (requires { result->rows; })
    return rows_of_client_cells(std::move(result->rows));
  else
    return rows_of_client_cells(std::move(*result));
}

// Whether a family's client reports the rows a statement changed: `counted` takes the result's
// `rows_affected`, `uncounted` leaves the query result's count absent.
enum class RowsAffected { counted, uncounted };

// A statement's columns, rows and the client's duration (`duration_ms`, or `duration` in
// milliseconds) as the layer's query result; the count as `affected` says.
template <RowsAffected affected, class ClientResult, class Error, class ToError = KeepError>
Result<SqlQueryResult, DatabaseError> query_result_of_statement(Result<ClientResult, Error> result, ToError to_error = {}) {
  if (!result) return Unexpected(to_error(std::move(result.error())));
  SqlQueryResult out = query_result_of_client(std::move(result->columns), std::move(result->rows));
  if constexpr (requires { result->duration_ms; })
    out.duration = result->duration_ms;
  else
    out.duration = result->duration;
  if constexpr (affected == RowsAffected::counted) out.rows_affected = result->rows_affected;
  return out;
}

// A statement run for its effect: its answer dropped, its error kept.
template <class T, class Error, class ToError = KeepError>
Result<void, DatabaseError> done_of_statement(Result<T, Error> result, ToError to_error = {}) {
  if (!result) return Unexpected(to_error(std::move(result.error())));
  return {};
}

// A connection test's answer from its version statement: the first cell's text.
template <class ClientResult>
Result<std::optional<std::string>, DatabaseError> version_of_statement(Result<ClientResult, DatabaseError> result) {
  if (!result) return Unexpected(std::move(result.error()));
  auto text = first_cell_text(rows_of_client_cells(std::move(result->rows)));
  if (!text) return Unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace tessalune::database

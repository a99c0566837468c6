#pragma once
// A query through a driver's `ts_query` exports, the same for every driver family: every export
// the query needs is found before it runs (a query handle, once made, is always freed), the query
// runs within the answer memory limit where the driver can stop there, and its columns and rows
// are read into the engine's result record before the handle is freed.
//
// What a family decides for itself comes in as its `Family`:
//
// | member                         | what it gives                                                 |
// |--------------------------------|---------------------------------------------------------------|
// | `Meta`                         | its `ts_query_meta` record; one with `elapsed_ms` is timed by |
// |                                | the driver, another around the driver calls here              |
// | `Error`                        | its failure                                                   |
// | `driver_error(DriverError)`    | a missing export as its failure                               |
// | `check(library, TsDriverStr&)` | the error out-parameter read and released (`Result<void, Error>`) |
// | `too_large(std::string)`       | a result past the answer memory limit, with the limit's text  |
// | `append_cell(Rows&, value)`    | one driver value to its cell at the open row's end            |
// | `releases_rows`                | whether rows read are let go where the driver can (`ts_query_release`) |
// | `hold()`                       | what is held from the driver's call until its rows are read   |
// | `mark()`                       | what stands while the driver's call runs, for Stop to see     |
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "dylib/abi.h"
#include "dylib/driver_calls.hpp"
#include "dylib/library.hpp"
#include "results/limit.hpp"
#include "results/records.hpp"

namespace tessalune::dylib {

// The driver's error out-parameter after a call: nothing (null data), or the driver's message,
// its bytes that are not UTF-8 replaced (messages reach JSON), released once with
// `ts_free_error`; a Loader error, the message dropped, when `ts_free_error` cannot be found.
[[nodiscard]] Result<std::optional<std::string>, DriverError> take_driver_message(const DriverLibrary& library,
                                                                                  TsDriverStr& error);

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

// Runs `sql` on the driver connection `handle` through `ts_query_within` (or `ts_query` where the
// driver lacks it) and answers its result. A missing export fails before the driver is called; a
// result past the answer memory limit fails as `Family::too_large` without being built where the
// driver can stop. The duration covers the driver calls made here unless the driver times the
// query itself. Blocking.
template <class Family>
[[nodiscard]] Result<results::SqlQueryResult, typename Family::Error> driver_query(const DriverLibrary& library, void* handle,
                                                                                   std::string_view sql, Family& family) {
  using Meta = typename Family::Meta;
  const core::Stopwatch clock;
  auto query = lookup_function<QueryFn>(library, "ts_query");
  if (!query) return Unexpected(family.driver_error(query.error()));
  auto meta_fn = lookup_function<QueryMetaFn<Meta>>(library, "ts_query_meta");
  if (!meta_fn) return Unexpected(family.driver_error(meta_fn.error()));
  auto column_fn = lookup_function<QueryColumnFn>(library, "ts_query_column");
  if (!column_fn) return Unexpected(family.driver_error(column_fn.error()));
  auto value_fn = lookup_function<QueryValueFn>(library, "ts_query_value");
  if (!value_fn) return Unexpected(family.driver_error(value_fn.error()));
  auto free_fn = lookup_function<FreeQueryFn>(library, "ts_free_query");
  if (!free_fn) return Unexpected(family.driver_error(free_fn.error()));

  // A driver that knows the answer memory limit stops reading rows past it, so a huge result is
  // never built; an older one builds it whole and the rows drop it afterwards.
  auto within = lookup_function<QueryWithinFn>(library, "ts_query_within");

  const TsDriverStr text{sql.data(), sql.size()};
  TsDriverStr error{};
  void* q = nullptr;
  const std::uint64_t limit = results::answer_memory_limit();
  std::uint8_t over_limit = 0;
  [[maybe_unused]] const auto held = family.hold();
  {
    [[maybe_unused]] const auto running = family.mark();
    if (within)
      q = (**within)(handle, &text, limit, &over_limit, &error);
    else
      q = (*query)(handle, &text, &error);
  }
  if (auto checked = family.check(library, error); !checked) return Unexpected(std::move(checked.error()));
  if (over_limit) return Unexpected(family.too_large(results::answer_too_large(limit)));

  Meta meta{};
  (*meta_fn)(&meta, q);
  results::SqlQueryResult result;
  QueryReleaseFn release = nullptr;
  // Older drivers cannot let go of the rows read; they are then freed with the query.
  if constexpr (Family::releases_rows) {
    if (auto found = lookup_function<QueryReleaseFn>(library, "ts_query_release")) release = *found;
  }
  read_driver_rows(
      result, q, meta.column_count, meta.row_count, *column_fn, *value_fn,
      [&](results::Rows& rows, const TsDriverValue& value) { family.append_cell(rows, value); }, release);
  (*free_fn)(q);
  result.rows_affected = meta.rows_affected;
  if constexpr (requires(const Meta& m) { m.elapsed_ms; })
    result.duration = meta.elapsed_ms;
  else
    result.duration = clock.elapsed_ms();
  return result;
}

// What a family holds or marks where it needs nothing more than it already has.
struct NothingHeld {};

}  // namespace tessalune::dylib

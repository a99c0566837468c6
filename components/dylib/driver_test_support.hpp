#pragma once
// Shared by the driver libraries' tests: a client of a driver's `ts_` C interface alone, loaded
// the way the program loads it (dlopen, local symbols). Loading, the error out-parameter,
// `ts_execute`, `ts_query` (or `ts_query_within`) with its rows, and `ts_close` are the same for
// every driver; each family's test adds its own connect record and the exports only it has.
//
// `Family` gives `Cell` (a test's value), `Meta` (its ts_query_meta record) and
// `static Cell cell(const TsDriverValue&)` (its value kinds).
#include <dlfcn.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dylib/driver_calls.hpp"

namespace tessalune::dylib::testing {

template <class Cell>
struct DriverResult {
  std::vector<std::pair<std::string, std::string>> columns;
  std::vector<std::vector<Cell>> rows;
  std::uint64_t rows_affected = 0;
};

template <class Family>
class DriverClient {
 public:
  using Result = DriverResult<typename Family::Cell>;
  using Meta = typename Family::Meta;

  explicit DriverClient(const std::string& file) : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~DriverClient() {
    if (handle_) dlclose(handle_);
  }
  DriverClient(const DriverClient&) = delete;
  DriverClient& operator=(const DriverClient&) = delete;

  void* handle() const { return handle_; }
  template <class F>
  F fn(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

  // The driver's message, released with ts_free_error.
  std::string take_error(TsDriverStr& error) const {
    std::string text(error.data, error.len);
    fn<FreeErrorFn>("ts_free_error")(&error);
    return text;
  }
  // The handle `call(&error)` makes, or the driver's message.
  template <class Call>
  std::variant<void*, std::string> made(Call call) const {
    TsDriverStr error{};
    void* made = call(&error);
    if (error.data) return take_error(error);
    return made;
  }
  // Nothing when `call(&error)` succeeds, else the driver's message.
  template <class Call>
  std::optional<std::string> done(Call call) const {
    TsDriverStr error{};
    call(&error);
    if (error.data) return take_error(error);
    return std::nullopt;
  }

  std::optional<std::string> execute(void* connection, std::string_view sql) const {
    const TsDriverStr text{sql.data(), sql.size()};
    return done([&](TsDriverStr* error) { fn<ExecuteFn>("ts_execute")(connection, &text, error); });
  }

  // With `limit`, through ts_query_within: `over` learns whether the rows passed it. `meta`, when
  // given, learns the driver's meta record of a query that succeeded.
  std::variant<Result, std::string> query(void* connection, std::string_view sql, std::optional<std::uint64_t> limit = {},
                                          bool* over = nullptr, Meta* meta_out = nullptr) const {
    const TsDriverStr text{sql.data(), sql.size()};
    TsDriverStr error{};
    std::uint8_t over_limit = 2;  // the driver must say
    void* q = limit ? fn<QueryWithinFn>("ts_query_within")(connection, &text, *limit, &over_limit, &error)
                    : fn<QueryFn>("ts_query")(connection, &text, &error);
    if (limit) {
      EXPECT_LE(over_limit, 1);
      if (over) *over = over_limit == 1;
      if (over_limit == 1) {
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(error.data, nullptr);
        return std::string("over the limit");
      }
    }
    if (error.data) return take_error(error);
    Meta meta{};
    fn<QueryMetaFn<Meta>>("ts_query_meta")(&meta, q);
    if (meta_out) *meta_out = meta;
    Result out;
    out.rows_affected = meta.rows_affected;
    auto column = fn<QueryColumnFn>("ts_query_column");
    auto value = fn<QueryValueFn>("ts_query_value");
    for (std::uint64_t c = 0; c < meta.column_count; ++c) {
      TsDriverColumn col{};
      column(&col, q, c);
      out.columns.emplace_back(std::string(col.name.data, col.name.len), std::string(col.type.data, col.type.len));
    }
    for (std::uint64_t r = 0; r < meta.row_count; ++r) {
      auto& row = out.rows.emplace_back();
      for (std::uint64_t c = 0; c < meta.column_count; ++c) {
        TsDriverValue v{};
        value(&v, q, r, c);
        row.push_back(Family::cell(v));
      }
    }
    fn<FreeQueryFn>("ts_free_query")(q);
    return out;
  }

  void close(void* connection) const { fn<CloseFn>("ts_close")(connection); }

 private:
  void* handle_;
};

}  // namespace tessalune::dylib::testing

/*
 * Renders a DuckDB failure for display.
 */
#include "duckdb/error.hpp"

namespace tessalune::duckdb {

std::string DuckDbError::display() const {
  // Three entries, as many as DuckDbErrorKind has kinds.
  static constexpr std::array<std::string_view, 3> texts{core::bare_failure, core::bare_failure, core::bare_failure};
  return core::render_failure(*this, texts);
}

}  // namespace tessalune::duckdb

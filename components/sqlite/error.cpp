/*
 * Renders a connection failure as text through a per-kind table.
 */
#include "sqlite/error.hpp"

namespace tessalune::sqlite {

std::string SqliteError::display() const {
  // Entries keep SqliteErrorKind's order: MutexPoisoned is 2, so "Mutex error" stands third.
  static constexpr std::array<std::string_view, 4> texts{core::bare_failure, core::bare_failure, "Mutex error",
                                                         core::bare_failure};
  return core::render_failure(*this, texts);
}

}  // namespace tessalune::sqlite

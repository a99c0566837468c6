/*
 * Reduces a result to the text of its first cell; missing cells and other types share one Io error
 * at the end.
 */
#include "database/records.hpp"

#include "database/error.hpp"

namespace tessalune::database {

Result<std::string, DatabaseError> first_cell_text(Rows rows) {
  if (!rows.empty()) {
    Row first = rows.front();
    if (!first.empty())
      if (auto* text = std::get_if<std::string>(&first.front().data())) return std::move(*text);
  }
  return Unexpected(DatabaseError::io(IoError::other("Received no result of type 'String'")));
}

}  // namespace tessalune::database

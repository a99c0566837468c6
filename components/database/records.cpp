#include "database/records.hpp"

#include "database/error.hpp"
#include "json/value.hpp"

namespace tessalune::database {

bool operator==(const CellValue& a, const CellValue& b) { return a.data_ == b.data_; }

Result<std::string, DatabaseError> first_cell_text(Rows rows) {
  if (!rows.empty()) {
    Row first = rows.front();
    if (!first.empty())
      if (auto* text = std::get_if<std::string>(&first.front().data())) return std::move(*text);
  }
  return Unexpected(DatabaseError::io(IoError::other("Received no result of type 'String'")));
}

CellValue json_cell(json::Value value) {
  std::string out;
  out.reserve(128);
  json::write_value_pretty(out, value);
  return CellValue(std::move(out));
}

}  // namespace tessalune::database

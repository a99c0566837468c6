#pragma once
// What the libSQL client hands back: its error, its five value kinds and a result set.
//
// | value kind | cell            | remote wire form ({"type": ..., ...})            |
// |------------|-----------------|--------------------------------------------------|
// | null       | CellNull        | {"type": "null"}                                 |
// | integer    | std::int64_t    | {"type": "integer", "value": "<decimal text>"}   |
// | real       | double          | {"type": "float", "value": <number>}             |
// | text       | std::string     | {"type": "text", "value": "<text>"}              |
// | blob       | CellBlob        | {"type": "blob", "base64": "<base64>"}           |
//
// A cell follows the stored value, never the column's declared type.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessalune::libsql {

// Every failure of the client, with the client's own text (the engine's message for a local
// file; the server's or the transport's for a remote database). No text holds a token, and
// URLs appear in none.
struct LibSqlError {
  std::string text;
  [[nodiscard]] const std::string& display() const noexcept { return text; }
};

struct CellNull {
  friend bool operator==(const CellNull&, const CellNull&) = default;
};
struct CellBlob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CellBlob&, const CellBlob&) = default;
};
using CellValue = std::variant<CellNull, std::int64_t, double, std::string, CellBlob>;
using CellRows = std::vector<std::vector<CellValue>>;

struct LibSqlColumn {
  std::string name;
  std::optional<std::string> declared_type;  // none for expressions, and from remote databases
  friend bool operator==(const LibSqlColumn&, const LibSqlColumn&) = default;
};

struct LibSqlRows {
  std::vector<LibSqlColumn> columns;
  CellRows rows;
  std::optional<std::uint64_t> changes;  // the connection's change count (local files only)
};

}  // namespace tessalune::libsql

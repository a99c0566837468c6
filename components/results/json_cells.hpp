#pragma once
// Cells of the engines that send their rows as plain JSON values (SQLite behind an HTTP API):
//
// | JSON value                                   | cell                                  |
// |----------------------------------------------|---------------------------------------|
// | null, true, false                            | JsonNull, bool                        |
// | an integer 0..2^63-1, or a negative one      | std::int64_t                          |
// | an integer above 2^63-1                      | std::uint64_t                         |
// | a number with a fraction or exponent         | double                                |
// | a string                                     | std::string                           |
// | an array of integers 0..255 (a blob's bytes) | JsonBlob                              |
// | any other array                              | the fault not_a_blob                  |
// | an object                                    | the fault object                      |
//
// Each engine words the faults in its own texts.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "json/value.hpp"

namespace tessalune::results {

struct JsonNull {
  friend bool operator==(const JsonNull&, const JsonNull&) = default;
};
struct JsonBlob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const JsonBlob&, const JsonBlob&) = default;
};
using JsonCell = std::variant<JsonNull, bool, std::int64_t, std::uint64_t, double, std::string, JsonBlob>;
using JsonCellRows = std::vector<std::vector<JsonCell>>;

enum class JsonCellFault { not_a_blob, object };

[[nodiscard]] Result<JsonCell, JsonCellFault> json_value_cell(json::Value value);

// The rows in order, each row's JSON values released as soon as it is converted; the first
// cell that does not convert fails them all.
[[nodiscard]] Result<JsonCellRows, JsonCellFault> json_value_rows(std::vector<std::vector<json::Value>> rows);

}  // namespace tessalune::results

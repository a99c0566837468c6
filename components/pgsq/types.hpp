#pragma once
// Typed result columns and the values cells decode to.
//
// CellValue and SqlColumn are the shapes of the engine layer's shared records, reduced to
// what this client produces (Null, Bool, I16, I32, U32, F32, I64, F64, Text, Blob); the
// PostgreSQL adapter maps them onto the engine layer's own records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessalune::pgsq {

// The name of one of the 174 built-in type OIDs, or nothing for any other OID.
[[nodiscard]] std::optional<std::string_view> pg_builtin_type_name(std::uint32_t oid);
[[nodiscard]] std::size_t pg_builtin_type_count();

// A column's type: a built-in OID, or a name found through the catalog (any other OID).
struct PgTypeKnown {
  std::uint32_t oid = 0;
};
struct PgTypeNamed {
  std::string name;
};
using PgType = std::variant<PgTypeKnown, PgTypeNamed>;

struct PgColumn {
  std::string name;
  PgType column_type;
  bool text_format = true;  // format code 0
};

struct SqlColumn {
  std::string name;
  std::string datatype;
};

struct CellNull {
  friend bool operator==(CellNull, CellNull) = default;
};
struct CellBlob {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const CellBlob&, const CellBlob&) = default;
};
// Null, Bool, I16, I32, U32, F32, I64, F64, Text, Blob.
using CellValue =
    std::variant<CellNull, bool, std::int16_t, std::int32_t, std::uint32_t, float, std::int64_t, double, std::string, CellBlob>;

}  // namespace tessalune::pgsq

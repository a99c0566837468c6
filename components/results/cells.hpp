#pragma once
// The cells every engine client hands to the layer, so that the SQL commands and the binary
// result encoding never see an engine's own value types.
//
// CellValue kinds, in the fixed order from which the binary encoding derives its tags:
//
// | index | kind   | payload                     |
// |-------|--------|-----------------------------|
// | 0     | Null   | none                        |
// | 1     | Bool   | bool                        |
// | 2..11 | I8 U8 I16 U16 I32 U32 F32 I64 U64 F64 | the number |
// | 12    | Text   | UTF-8 std::string           |
// | 13    | Blob   | CellBytes                   |
// | 14    | Array  | CellArray (owned cells)     |
// | 15    | Object | CellObject (key, cell) list, producer's order, repeats kept |
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessalune::results {

class CellValue;
struct CellMember;

enum class CellKind : std::uint8_t { Null, Bool, I8, U8, I16, U16, I32, U32, F32, I64, U64, F64, Text, Blob, Array, Object };

using CellBytes = std::vector<std::uint8_t>;
using CellArray = std::vector<CellValue>;
using CellObject = std::vector<CellMember>;

class CellValue {
 public:
  // Alternatives in CellKind order: index() == CellKind.
  using Data =
      std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                   float, std::int64_t, std::uint64_t, double, std::string, CellBytes, CellArray, CellObject>;

  CellValue() = default;
  // Exactly one alternative must match `T` (no narrowing between the integer kinds).
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, CellValue> && !std::is_same_v<std::remove_cvref_t<T>, const char*>)
      CellValue(T&& v)
      : data_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(v)) {}
  CellValue(const char* text) : data_(std::in_place_type<std::string>, text) {}

  [[nodiscard]] CellKind kind() const noexcept { return static_cast<CellKind>(data_.index()); }
  [[nodiscard]] const Data& data() const noexcept { return data_; }
  [[nodiscard]] Data& data() noexcept { return data_; }
  template <class T>
  [[nodiscard]] const T& get() const {
    return std::get<T>(data_);
  }
  template <class T>
  [[nodiscard]] const T* get_if() const noexcept {
    return std::get_if<T>(&data_);
  }

  friend bool operator==(const CellValue& a, const CellValue& b);

 private:
  Data data_;
};

struct CellMember {
  std::string key;
  CellValue value;
  friend bool operator==(const CellMember& a, const CellMember& b) = default;
};

using Row = std::vector<CellValue>;

}  // namespace tessalune::results

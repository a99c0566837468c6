#pragma once
// What a record reader and writer are made from. A record, tagged enum or named-value enum is
// declared once as a table (see declare.hpp); the one generic reader per input form and the one
// writer walk these tables, so no type needs reading code of its own.
//
// | shape            | read from                                          | written as                       |
// |------------------|----------------------------------------------------|----------------------------------|
// | record           | object (by key) or array (by declaration order)    | object, keys in declaration order |
// | tagged enum      | object with tag and content members, either order; | {"type":name,"options":content}, |
// |                  | or the array [tag, content]                        | {"type":name} for a unit variant |
// | named-value enum | a string, or a single-key object with null value   | the name as a string             |
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::json {

class Source;
struct Token;
class Writer;

// How one C++ type is read and written. `head` is the token that Source::next gave for the
// value (scalars consumed, containers only announced).
struct Kind {
  using ReadFn = bool (*)(Source& src, const Kind& self, void* out, const Token& head);
  using WriteFn = void (*)(Writer& w, const Kind& self, const void* in);
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  std::string_view expecting;    // names this kind in errors: "a string", "u16", "struct X"
  const void* detail = nullptr;  // the record, the enum, or the element kind
};

enum class Presence : std::uint8_t {
  required,   // must be present; null is refused unless the type itself takes null
  optional,   // a std::optional: absent or null gives none
  defaulted,  // absent keeps the value the struct's default constructor gives
};

struct FieldDesc {
  std::string_view key;  // the JSON key, compared byte for byte
  Presence presence = Presence::required;
  std::string_view description;  // what the member means, for the readers of the table
  const Kind* kind = nullptr;
  void* (*access)(void* record) = nullptr;  // the member inside a record object
};

// Records have at most this many fields: the reader keeps one bit per field it has met.
inline constexpr std::size_t max_fields = 64;

struct RecordDesc {
  std::string_view name;  // declared name, for "struct X"
  std::vector<FieldDesc> fields;
};

enum class Payload : std::uint8_t {
  unit,     // carries nothing: content absent or null
  newtype,  // one inner value read by its own type's reader (a record in either form, a text, ...)
  fields,   // a struct variant: members of its own, object form only
};

struct VariantDesc {
  std::string_view name;      // JSON name, exact
  std::string_view declared;  // declared name, for "unit variant E::V" / "struct variant E::V"
  Payload payload = Payload::unit;
  const Kind* inner = nullptr;  // newtype
  RecordDesc fields;            // struct variant
};

// An accepted name and the variant it selects; aliases are further entries.
struct NameEntry {
  std::string_view name;
  std::size_t variant = 0;
};

struct EnumDesc {
  std::string_view name;         // declared name
  std::string_view tag_key;      // "type"; empty for a named-value enum
  std::string_view content_key;  // "options", "config" or "value"
  std::vector<VariantDesc> variants;
  std::vector<NameEntry> accepted;  // in the order listed by "unknown variant"; empty: the variant names
  std::ptrdiff_t fallback = -1;     // the variant that takes every unknown name, if any
  // Storage: make `variant` current in the object and give its payload; which one is current;
  // the payload of the current one.
  void* (*emplace)(void* obj, std::size_t variant) = nullptr;
  std::size_t (*index)(const void* obj) = nullptr;
  const void* (*get)(const void* obj, std::size_t variant) = nullptr;

  std::vector<std::string_view> accepted_names;  // filled by EnumKind
};

// A record's kind together with its table; lives for the program's run (a function-local static).
class RecordKind {
 public:
  RecordKind(std::string_view name, std::vector<FieldDesc> fields);
  RecordKind(const RecordKind&) = delete;
  RecordKind& operator=(const RecordKind&) = delete;
  [[nodiscard]] const Kind& kind() const { return kind_; }
  [[nodiscard]] const RecordDesc& desc() const { return desc_; }

 private:
  RecordDesc desc_;
  std::string expecting_;
  Kind kind_;
};

// A tagged or named-value enum's kind together with its table.
class EnumKind {
 public:
  explicit EnumKind(EnumDesc desc);
  EnumKind(const EnumKind&) = delete;
  EnumKind& operator=(const EnumKind&) = delete;
  [[nodiscard]] const Kind& kind() const { return kind_; }
  [[nodiscard]] const EnumDesc& desc() const { return desc_; }

 private:
  EnumDesc desc_;
  std::string expecting_;
  Kind kind_;
};

}  // namespace tessalune::json

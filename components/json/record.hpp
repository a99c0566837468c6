#pragma once
// Reading and writing declared types: one entry point per input form, one writer.
//
// Each reader returns the complete object or the first error; nothing partly read survives.
// The text reader takes the whole text (only whitespace may follow the value) and gives
// positions; the value reader serves command arguments; the content reader serves buffered
// content. Types are found by `json_kind(const T*)`: the overloads below for the built-in
// types, and for a declared type the one its owner declares beside it (found by ADL), e.g.
//   const json::Kind& json_kind(const SshProxyConfig*);
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/descriptor.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {

[[nodiscard]] Result<void, ReadError> read_text(std::string_view text, const Kind& kind, void* out);
[[nodiscard]] Result<void, ReadError> read_value(const Value& value, const Kind& kind, void* out);
[[nodiscard]] Result<void, ReadError> read_content(const Content& content, const Kind& kind, void* out);
// Reads one value at the source's cursor (for readers written by hand against Source).
bool read(Source& src, const Kind& kind, void* out);
// Appends the compact JSON of `in`.
void write(std::string& out, const Kind& kind, const void* in);
void write(Writer& w, const Kind& kind, const void* in);

// Built-in kinds. Integer kinds are named by their width; usize is the 64-bit machine word,
// which shares its C++ type with u64 and so is chosen explicitly in a field.
const Kind& string_kind();
const Kind& bool_kind();
const Kind& u8_kind();
const Kind& u16_kind();
const Kind& u32_kind();
const Kind& u64_kind();
const Kind& usize_kind();
const Kind& i8_kind();
const Kind& i16_kind();
const Kind& i32_kind();
const Kind& i64_kind();
const Kind& f32_kind();
const Kind& f64_kind();
const Kind& value_kind();  // any JSON, kept as a value tree

inline const Kind& json_kind(const std::string*) { return string_kind(); }
inline const Kind& json_kind(const bool*) { return bool_kind(); }
inline const Kind& json_kind(const std::uint8_t*) { return u8_kind(); }
inline const Kind& json_kind(const std::uint16_t*) { return u16_kind(); }
inline const Kind& json_kind(const std::uint32_t*) { return u32_kind(); }
inline const Kind& json_kind(const std::uint64_t*) { return u64_kind(); }
inline const Kind& json_kind(const std::int8_t*) { return i8_kind(); }
inline const Kind& json_kind(const std::int16_t*) { return i16_kind(); }
inline const Kind& json_kind(const std::int32_t*) { return i32_kind(); }
inline const Kind& json_kind(const std::int64_t*) { return i64_kind(); }
inline const Kind& json_kind(const float*) { return f32_kind(); }
inline const Kind& json_kind(const double*) { return f64_kind(); }
inline const Kind& json_kind(const Value*) { return value_kind(); }
template <class T>
const Kind& json_kind(const std::optional<T>*);
template <class T>
const Kind& json_kind(const std::vector<T>*);
template <class T>
const Kind& json_kind(const std::map<std::string, T>*);

// A type that ADL cannot reach (an alias of a std type, such as a std::variant of texts)
// specializes this with `static const Kind& kind();` in its header instead.
template <class T>
struct Declared;

template <class T>
const Kind& kind_of() {
  if constexpr (requires { Declared<T>::kind(); })
    return Declared<T>::kind();
  else
    return json_kind(static_cast<const T*>(nullptr));
}

template <class T>
[[nodiscard]] Result<T, ReadError> from_text(std::string_view text) {
  T out{};
  if (auto r = read_text(text, kind_of<T>(), &out); !r) return Unexpected<ReadError>(std::move(r.error()));
  return out;
}
template <class T>
[[nodiscard]] Result<T, ReadError> from_value(const Value& value) {
  T out{};
  if (auto r = read_value(value, kind_of<T>(), &out); !r) return Unexpected<ReadError>(std::move(r.error()));
  return out;
}
template <class T>
[[nodiscard]] Result<T, ReadError> from_content(const Content& content) {
  T out{};
  if (auto r = read_content(content, kind_of<T>(), &out); !r) return Unexpected<ReadError>(std::move(r.error()));
  return out;
}
template <class T>
[[nodiscard]] std::string to_json(const T& in) {
  std::string out;
  write(out, kind_of<T>(), &in);
  return out;
}

}  // namespace tessalune::json

#include "json/containers.hpp"

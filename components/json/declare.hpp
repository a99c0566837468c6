#pragma once
// Declaring a type's JSON form: include this in the .cpp that defines the type's json_kind, not
// in headers, so that its templates are compiled once. The header of the type declares only
//   const json::Kind& json_kind(const SshProxyConfig*);
// beside the type, in the type's namespace (found by ADL). A record:
//
//   const json::Kind& json_kind(const SshProxyConfig*) {
//     using R = SshProxyConfig;
//     static const json::RecordKind k("SshProxyConfig", {
//         json::field<&R::host>("host", json::Presence::required, "SSH server host name"),
//         json::field<&R::port>("port", json::Presence::optional, "SSH port; none means 22"),
//         json::field<&R::user>("user", json::Presence::required, "SSH login user"),
//         json::field<&R::auth>("auth", json::Presence::required, "how the login proves itself")});
//     return k.kind();
//   }
//
// Fields are listed in declaration order, which is also the written order and the order of the
// array form. A defaulted field that is absent keeps what the struct's default member
// initializer gives it; an optional field is a std::optional. A field whose C++ type does not
// name its kind passes it: `&json::usize_kind()` for a machine-word count.
//
// A tagged enum is a std::variant whose alternatives follow the variants' order (alternatives may
// repeat a type); its tag and content keys come from the owning record's description:
//
//   using SshAuth = std::variant<SshPassword, SshKey, SshAgent>;
//   static const json::EnumKind k(json::tagged_enum<SshAuth>("SshAuth", "type", "options", {
//       json::struct_variant("password", "Password", {json::field<&SshPassword::password>(...)}),
//       ...}));
//
// `newtype_variant` reads the content with the alternative's own kind (a record in either form,
// a text, ...); `struct_variant` reads an object of the listed members only; `unit_variant` takes
// no content or null (its alternative is an empty struct). Aliases are extra entries of the
// accepted-name list, a catch-all is the `fallback` index. A variant made only of std types
// (e.g. two texts) cannot be found by ADL: specialize json::Declared<T> instead.
//
// A named-value enum is an enum class whose enumerators are 0..N-1 in the order of its names:
//   static const json::EnumKind k(json::named_enum<ChartLayout>("ChartLayout", {"horizontal", "vertical"}));
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/descriptor.hpp"
#include "json/record.hpp"

namespace tessalune::json {

namespace detail {
template <class M>
struct member_traits;
template <class C, class F>
struct member_traits<F C::*> {
  using record = C;
  using field = F;
};

template <class T>
concept declared = requires {
  Declared<T>::kind();
}
|| requires { json_kind(static_cast<const T*>(nullptr)); };
}  // namespace detail

// One member of a record: its key, presence, meaning, and (only where the C++ type does not
// say it, e.g. usize) its kind.
template <auto M>
FieldDesc field(std::string_view key, Presence presence, std::string_view description, const Kind* kind = nullptr) {
  using R = typename detail::member_traits<decltype(M)>::record;
  using F = typename detail::member_traits<decltype(M)>::field;
  if (kind == nullptr) kind = &kind_of<F>();
  return FieldDesc{key, presence, description, kind, [](void* r) -> void* { return &(static_cast<R*>(r)->*M); }};
}

// Variants of a tagged enum, in the order of the std::variant's alternatives.
inline VariantDesc unit_variant(std::string_view name, std::string_view declared) {
  return VariantDesc{name, declared, Payload::unit, nullptr, {}};
}
// The alternative's own kind reads the content (filled in by tagged_enum).
inline VariantDesc newtype_variant(std::string_view name, std::string_view declared) {
  return VariantDesc{name, declared, Payload::newtype, nullptr, {}};
}
// The alternative is a struct whose members are listed here; object form only.
inline VariantDesc struct_variant(std::string_view name, std::string_view declared, std::vector<FieldDesc> fields) {
  return VariantDesc{name, declared, Payload::fields, nullptr, RecordDesc{declared, std::move(fields)}};
}

namespace detail {
template <class V, std::size_t... I>
void fill_variant_ops(EnumDesc& d, std::index_sequence<I...>) {
  static constexpr void* (*emplaces[])(void*) = {+[](void* v) -> void* { return &static_cast<V*>(v)->template emplace<I>(); }...};
  static constexpr const void* (*gets[])(const void*) = {
      +[](const void* v) -> const void* { return std::get_if<I>(static_cast<const V*>(v)); }...};
  d.emplace = [](void* v, std::size_t i) -> void* { return emplaces[i](v); };
  d.index = [](const void* v) -> std::size_t { return static_cast<const V*>(v)->index(); };
  d.get = [](const void* v, std::size_t i) -> const void* { return gets[i](v); };
  // Newtype variants read their content with the alternative's own kind.
  const Kind* inner[] = {[]() -> const Kind* {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (declared<A>)
      return &kind_of<A>();
    else
      return nullptr;
  }()...};
  for (std::size_t i = 0; i < d.variants.size() && i < sizeof...(I); ++i)
    if (d.variants[i].payload == Payload::newtype) d.variants[i].inner = inner[i];
}
}  // namespace detail

// A tagged enum over std::variant V. `accepted` lists the names in the order "unknown variant"
// shows them, aliases in their place (empty: the variant names); `fallback` is a catch-all.
template <class V>
EnumDesc tagged_enum(std::string_view name, std::string_view tag_key, std::string_view content_key,
                     std::vector<VariantDesc> variants, std::vector<NameEntry> accepted = {}, std::ptrdiff_t fallback = -1) {
  static_assert(std::variant_size_v<V> > 0);
  EnumDesc d;
  d.name = name;
  d.tag_key = tag_key;
  d.content_key = content_key;
  d.variants = std::move(variants);
  d.accepted = std::move(accepted);
  d.fallback = fallback;
  detail::fill_variant_ops<V>(d, std::make_index_sequence<std::variant_size_v<V>>{});
  return d;
}

// A named-value enum over enum class E with enumerators 0..N-1 in the order of `names`.
template <class E>
EnumDesc named_enum(std::string_view name, std::vector<std::string_view> names, std::vector<NameEntry> accepted = {},
                    std::ptrdiff_t fallback = -1) {
  static_assert(std::is_enum_v<E>);
  EnumDesc d;
  d.name = name;
  for (auto n : names) d.variants.push_back(unit_variant(n, n));
  d.accepted = std::move(accepted);
  d.fallback = fallback;
  d.emplace = [](void* e, std::size_t i) -> void* {
    *static_cast<E*>(e) = static_cast<E>(i);
    return e;
  };
  d.index = [](const void* e) -> std::size_t { return static_cast<std::size_t>(*static_cast<const E*>(e)); };
  d.get = [](const void* e, std::size_t) -> const void* { return e; };
  return d;
}

}  // namespace tessalune::json

/*
 * Describes optionals, vectors and string-keyed maps to the generic JSON reader and writer. Each
 * json_kind overload builds a function-local static Kind whose detail points to a static table of
 * captureless lambdas. The shared read and write functions receive the container as void* and work
 * on it through that table, while inner says how to handle the element.
 */
#pragma once
// Kinds of std::optional, std::vector and std::map over any declared kind. The templates only
// supply storage operations; reading and writing are compiled once in containers.cpp.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/descriptor.hpp"

namespace tessalune::json {

template <class T>
const Kind& kind_of();

namespace detail {

// The void* passed to these operations must point to the very std::optional<T> the table was made
// for, since the lambdas cast without a check.
struct OptionalDetail {
  const Kind* inner;
  void* (*emplace)(void* opt);
  void (*reset)(void* opt);
  const void* (*get)(const void* opt);  // null when none
};
struct ListDetail {
  const Kind* inner;
  // The returned pointer lasts only until the next append, which may reallocate the vector, so
  // fill one element before adding another.
  void* (*append)(void* list);
  std::size_t (*size)(const void* list);
  // No bounds check: i must be below size(list).
  const void* (*at)(const void* list, std::size_t i);
};
struct MapDetail {
  const Kind* inner;
  void* (*insert)(void* map, std::string_view key);  // a fresh value under key (a repeated key: replaced)
  void (*each)(const void* map, void* ctx, void (*fn)(void* ctx, std::string_view key, const void* value));
};

bool read_optional(Source& src, const Kind& self, void* out, const Token& head);
void write_optional(Writer& w, const Kind& self, const void* in);
bool read_list(Source& src, const Kind& self, void* out, const Token& head);
void write_list(Writer& w, const Kind& self, const void* in);
bool read_map(Source& src, const Kind& self, void* out, const Token& head);
void write_map(Writer& w, const Kind& self, const void* in);

}  // namespace detail

template <class T>
const Kind& json_kind(const std::optional<T>*) {
  using O = std::optional<T>;
  // Both statics live until program exit, so k can keep a plain pointer to d.
  static const detail::OptionalDetail d{&kind_of<T>(), [](void* o) -> void* { return &static_cast<O*>(o)->emplace(); },
                                        [](void* o) { static_cast<O*>(o)->reset(); },
                                        [](const void* o) -> const void* {
                                          const auto* p = static_cast<const O*>(o);
                                          return p->has_value() ? &**p : nullptr;
                                        }};
  // The expected text is the inner kind's, so an error for an optional names the type it wraps.
  static const Kind k{&detail::read_optional, &detail::write_optional, kind_of<T>().expecting, &d};
  return k;
}

template <class T>
const Kind& json_kind(const std::vector<T>*) {
  using V = std::vector<T>;
  // T cannot be bool: std::vector<bool> packs its values and has no element whose address could be
  // returned.
  static const detail::ListDetail d{&kind_of<T>(), [](void* v) -> void* { return &static_cast<V*>(v)->emplace_back(); },
                                    [](const void* v) { return static_cast<const V*>(v)->size(); },
                                    [](const void* v, std::size_t i) -> const void* { return &(*static_cast<const V*>(v))[i]; }};
  static const Kind k{&detail::read_list, &detail::write_list, "a sequence", &d};
  return k;
}

template <class T>
const Kind& json_kind(const std::map<std::string, T>*) {
  using M = std::map<std::string, T>;
  static const detail::MapDetail d{&kind_of<T>(),
                                   [](void* m, std::string_view key) -> void* {
                                     auto& slot = (*static_cast<M*>(m))[std::string(key)];
                                     // operator[] returns the existing value for a repeated key.
                                     // Resetting it keeps members read for the first occurrence
                                     // from leaking into the second.
                                     slot = T{};
                                     return &slot;
                                   },
                                   [](const void* m, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
                                     // std::map iterates in sorted key order, so entries arrive
                                     // sorted, not in the order they were inserted. ctx is handed
                                     // through untouched because fn, a plain function pointer,
                                     // cannot capture state.
                                     for (const auto& [key, value] : *static_cast<const M*>(m)) fn(ctx, key, &value);
                                   }};
  static const Kind k{&detail::read_map, &detail::write_map, "a map", &d};
  return k;
}

}  // namespace tessalune::json

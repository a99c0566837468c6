/*
 * Describes the URL records to the JSON component, so that its generic readers and writers can
 * handle them without code of their own here. The record's table reaches each member through a
 * member pointer, and its query member is a map with callbacks for filling and walking it. Each
 * description is a function-local static, built on the first call and shared by later ones.
 */
#include "app/url/url_json.hpp"

#include "json/declare.hpp"
#include "json/record.hpp"

namespace tessalune::url {

// The unnamed pointer only selects the overload by its type; its value is not read.
const json::Kind& json_kind(const QueryMap*) {
  // A map of texts: the reader's repeated-name and order rules apply as for any map; the map
  // keeps the order in which the reader hands the names over.
  static const json::detail::MapDetail detail{
      &json::string_kind(),
      [](void* map, std::string_view key) -> void* { return &static_cast<QueryMap*>(map)->value_slot(std::string(key)); },
      [](const void* map, void* ctx, void (*fn)(void*, std::string_view, const void*)) {
        // Walks the pairs in insertion order and hands out the address of the stored value, not of
        // a copy.
        for (const auto& [name, value] : *static_cast<const QueryMap*>(map)) fn(ctx, name, &value);
      }};
  // The kind holds the address of `detail`, so that object must be static too and live as long as
  // the kind.
  static const json::Kind kind{&json::detail::read_map, &json::detail::write_map, "a map", &detail};
  return kind;
}

const json::Kind& json_kind(const UrlOption*) {
  using R = UrlOption;
  using json::field;
  using json::Presence;
  // A required member that is left out is an error, "missing field `query`" for example, while an
  // optional one may be left out or null and is written as null.
  static const json::RecordKind kind("UrlOption",
                                     {field<&R::scheme>("scheme", Presence::required, "the scheme, lower case when decoded"),
                                      field<&R::host>("host", Presence::optional, "the serialized host; none without authority"),
                                      field<&R::username>("username", Presence::required, "the user name, percent-encoded"),
                                      field<&R::password>("password", Presence::optional, "the password, percent-encoded"),
                                      field<&R::port>("port", Presence::optional, "the port; none for none or the default"),
                                      field<&R::path>("path", Presence::required, "the serialized path"),
                                      field<&R::query>("query", Presence::required, "the form-decoded query pairs")});
  return kind.kind();
}

}  // namespace tessalune::url

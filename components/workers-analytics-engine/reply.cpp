/*
 * Describes the two reply records to the JSON reader and reads a body through those descriptions.
 * The pointer parameter of json_kind only selects the overload by type and is never read.
 */
#include "workers-analytics-engine/reply.hpp"

#include "json/declare.hpp"

namespace tessalune::workers_analytics_engine {

using json::field;
using json::Presence;

const json::Kind& json_kind(const MetaColumn*) {
  using R = MetaColumn;
  // Built once, on the first call. The field order matters: the array form [name, type] is matched
  // by position.
  static const json::RecordKind k("MetaColumn", {field<&R::name>("name", Presence::required, "column name"),
                                                 field<&R::type>("type", Presence::required, "the column's type, as spelt")});
  return k.kind();
}

const json::Kind& json_kind(const Response*) {
  using R = Response;
  static const json::RecordKind k("Response", {field<&R::meta>("meta", Presence::required, "the result columns"),
                                               field<&R::data>("data", Presence::required, "rows keyed by column name")});
  return k.kind();
}

Result<Response, json::ReadError> read_response(std::string_view body) { return json::from_text<Response>(body); }

}  // namespace tessalune::workers_analytics_engine

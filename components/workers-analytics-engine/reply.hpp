#pragma once
// The reply of a successful Workers Analytics Engine query: Response {meta: [MetaColumn],
// data: [object keyed by column name]}, both required; MetaColumn {name, type}, both required
// texts, also accepted as the array [name, type]. Unknown members are skipped. A row object
// keeps its members ordered by name; a name met twice keeps its last value.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace tessalune::json {
struct Kind;
}

namespace tessalune::workers_analytics_engine {

struct MetaColumn {
  std::string name;
  std::string type;
};
using ObjectRow = std::map<std::string, json::Value>;
struct Response {
  std::vector<MetaColumn> meta;
  std::vector<ObjectRow> data;
};

const json::Kind& json_kind(const MetaColumn*);
const json::Kind& json_kind(const Response*);

[[nodiscard]] Result<Response, json::ReadError> read_response(std::string_view body);

}  // namespace tessalune::workers_analytics_engine

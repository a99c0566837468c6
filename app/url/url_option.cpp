#include "app/url/url_option.hpp"

namespace tessalune::url {

QueryMap::QueryMap(std::initializer_list<Pair> pairs) {
  for (const auto& [name, value] : pairs) insert(name, value);
}

void QueryMap::insert(std::string name, std::string value) {
  if (auto it = index_.find(name); it != index_.end()) {
    pairs_[it->second].second = std::move(value);
    return;
  }
  index_.emplace(name, pairs_.size());
  pairs_.emplace_back(std::move(name), std::move(value));
}

const std::string* QueryMap::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &pairs_[it->second].second;
}

}  // namespace tessalune::url

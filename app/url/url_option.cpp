/*
 * Keeps the pairs in a vector for their order and a hash index for finding a name's position.
 * insert and value_slot both go through place, which keeps the two in step; no pair is removed, so
 * stored positions stay valid.
 */
#include "app/url/url_option.hpp"

namespace tessalune::url {

QueryMap::QueryMap(std::initializer_list<Pair> pairs) {
  for (const auto& [name, value] : pairs) insert(name, value);
}

std::size_t QueryMap::place(std::string name) {
  if (auto it = index_.find(name); it != index_.end()) return it->second;
  // The index entry comes first: it copies the name, which the next line moves away, and the size
  // before the append is the new pair's position.
  index_.emplace(name, pairs_.size());
  pairs_.emplace_back(std::move(name), std::string());
  return pairs_.size() - 1;
}

void QueryMap::insert(std::string name, std::string value) { pairs_[place(std::move(name))].second = std::move(value); }

std::string& QueryMap::value_slot(std::string name) {
  std::string& slot = pairs_[place(std::move(name))].second;
  // Without this a repeated name would hand back its earlier value instead of an empty text.
  slot.clear();
  return slot;
}

const std::string* QueryMap::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &pairs_[it->second].second;
}

}  // namespace tessalune::url

#pragma once
// The parts of a connection URL as the pages exchange them with the URL codec.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessalune::url {

// Query pairs in insertion order, one value per name. Inserting a name that is already present
// replaces its value and keeps the position of its first insertion, so a URL whose query
// repeats a name keeps the last value at the place where the name first occurred.
class QueryMap {
 public:
  using Pair = std::pair<std::string, std::string>;

  QueryMap() = default;
  QueryMap(std::initializer_list<Pair> pairs);

  // Adds the pair, or replaces the value of a name already present (keeping its position).
  void insert(std::string name, std::string value);
  // The value of `name`, emptied, to be filled in place: a new name is added at the end, a
  // present one keeps its position. The reference is valid until the next insertion.
  std::string& value_slot(std::string name);
  // The value stored under `name`, or null when the name is absent.
  [[nodiscard]] const std::string* find(std::string_view name) const;

  [[nodiscard]] bool empty() const { return pairs_.empty(); }
  [[nodiscard]] std::size_t size() const { return pairs_.size(); }
  [[nodiscard]] const std::vector<Pair>& pairs() const { return pairs_; }
  [[nodiscard]] std::vector<Pair>::const_iterator begin() const { return pairs_.begin(); }
  [[nodiscard]] std::vector<Pair>::const_iterator end() const { return pairs_.end(); }

  // Equal when both hold the same pairs in the same order.
  friend bool operator==(const QueryMap& a, const QueryMap& b) { return a.pairs_ == b.pairs_; }

 private:
  std::size_t place(std::string name);  // position of `name`, added with an empty value if new

  std::vector<Pair> pairs_;
  std::unordered_map<std::string, std::size_t> index_;  // name -> position in pairs_
};

// `UrlOption`: a URL split into the parts a connection is made of. Fields in declaration order
// (the order of the record's JSON array form).
struct UrlOption {
  std::string scheme;                   // lower case after decoding
  std::optional<std::string> host;      // serialized host; absent when the URL has none
  std::string username;                 // as the URL holds it (percent-encoded) after decoding
  std::optional<std::string> password;  // likewise; absent when the URL has none
  std::optional<std::uint16_t> port;    // absent when none (or the special scheme's default)
  std::string path;                     // serialized path, percent-encoded after decoding
  QueryMap query;                       // decoded application/x-www-form-urlencoded pairs

  friend bool operator==(const UrlOption&, const UrlOption&) = default;
};

}  // namespace tessalune::url

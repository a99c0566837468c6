/*
 * Builds header names by plain concatenation; the prefix brings its own closing dash.
 */
#include "trino/family.hpp"

namespace tessalune::trino {

std::string HeaderFamily::name(std::string_view suffix) const {
  std::string out(prefix);
  out += suffix;
  return out;
}

}  // namespace tessalune::trino

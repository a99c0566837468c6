/*
 * Fills the pattern in one pass without rescanning inserted texts, so their braces stay literal; a
 * placeholder without a text becomes nothing, and surplus texts are ignored.
 */
#include "core/failure.hpp"

namespace tessalune::core {

std::string render_failure(std::string_view pattern, const std::vector<std::string>& texts) {
  std::string out;
  out.reserve(pattern.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next < texts.size()) out += texts[next];
      ++next;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace tessalune::core

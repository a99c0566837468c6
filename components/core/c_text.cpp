/*
 * Builds the refusal sentence for a text holding a NUL, naming it by `what`.
 */
#include "core/c_text.hpp"

namespace tessalune::core {

std::optional<std::string> nul_refusal(std::string_view what, std::string_view text) {
  if (!holds_nul(text)) return std::nullopt;
  std::string refusal(what);
  refusal += " contains a NUL character";
  return refusal;
}

}  // namespace tessalune::core

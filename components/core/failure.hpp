#pragma once
// The shape the engine clients' failures share: a variant and the texts that fill its
// sentence, captured when the failure happened (a library's message, an HTTP failure already
// rendered, a server's reply). Each client keeps its own table of sentences, one per variant in
// its variant order, and renders through `render_failure`.
//
// A carried text is only ever a value in its sentence, never a pattern: braces in a server's
// reply come out as they are.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessalune::core {

template <class Kind>
class EngineFailure {
 public:
  explicit EngineFailure(Kind kind, std::vector<std::string> texts = {}) : kind_(kind), texts_(std::move(texts)) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::vector<std::string>& texts() const noexcept { return texts_; }

 protected:
  Kind kind_;
  std::vector<std::string> texts_;
};

// The sentence of a variant that shows its one text as it is.
inline constexpr std::string_view bare_failure = "{}";

// Fills each "{}" of `pattern` with the next carried text, in order.
[[nodiscard]] std::string render_failure(std::string_view pattern, const std::vector<std::string>& texts);

// The failure's sentence from its client's table, indexed by the variant.
template <class Failure, std::size_t N>
[[nodiscard]] std::string render_failure(const Failure& failure, const std::array<std::string_view, N>& table) {
  return render_failure(table[static_cast<std::size_t>(failure.kind())], failure.texts());
}

}  // namespace tessalune::core

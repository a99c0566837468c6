#include "app/fuzz/window_state_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "app/window_state.hpp"

namespace tessalune::window_state::fuzz {

int window_state_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto states = decode(bytes);
  if (!states) return 0;
  // Records never hold more than the file: each takes at least its 18 fixed bytes.
  if (states->size() > size / 18 + 1) std::abort();
  auto again = decode(encode(*states));
  if (!again || *again != *states) std::abort();
  return 0;
}

}  // namespace tessalune::window_state::fuzz

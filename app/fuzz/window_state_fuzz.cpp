// Fuzz target of the `.window-state` reader: no crash, no leak, and what reads writes back the same.
#include <cstddef>
#include <cstdint>

#include "app/fuzz/window_state_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::window_state::fuzz::window_state_one_input(data, size);
}

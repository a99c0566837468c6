#pragma once
// The window-state file reader's fuzz entry, shared by the fuzz target and the corpus replay.
#include <cstddef>
#include <cstdint>

namespace tessalune::window_state::fuzz {

// Decodes `data` as a `.window-state` file; a file that decodes must encode back to bytes that
// decode to the same records. Aborts on a broken promise.
int window_state_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::window_state::fuzz

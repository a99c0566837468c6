#pragma once
// The fuzz entry point of the libSQL remote protocol readers, shared by the AFL++ target and by
// the unit test that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::libsql::fuzz {

// Reads `data` as a pipeline reply and converts every statement result and value in it.
// Aborts on any broken invariant; returns 0.
int protocol_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::libsql::fuzz

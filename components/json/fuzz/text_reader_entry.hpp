#pragma once
// The fuzz entry point of the JSON text reader, shared by the libFuzzer target and by the unit
// test that runs it over the corpus (g++ builds no libFuzzer targets).
#include <cstddef>
#include <cstdint>

namespace tessalune::json::fuzz {

// Reads `data` as a value tree, as content, and as a few declared records; checks that a
// value tree written back reads back equal. Aborts on any broken invariant; returns 0.
int text_reader_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::json::fuzz

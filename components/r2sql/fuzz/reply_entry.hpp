#pragma once
// The fuzz entry point of the R2 SQL reply readers, shared by the libFuzzer target and by the
// unit test that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::r2sql::fuzz {

// Reads `data` as a success reply and as an error reply; a success reply that reads keeps one
// schema entry per column and object rows; the error list renders one line per entry. Aborts on
// a broken invariant; returns 0.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::r2sql::fuzz

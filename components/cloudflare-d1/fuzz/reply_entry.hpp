#pragma once
// The fuzz entry point of the D1 reply readers, shared by the AFL++ target and by the unit test
// that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::cloudflare_d1::fuzz {

// Reads `data` as a list of QueryResult, a list of Message and both envelopes, and converts
// every cell of what was read. Aborts on any broken invariant; returns 0.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::cloudflare_d1::fuzz

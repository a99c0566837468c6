#pragma once
// The fuzz entry point of the Workers Analytics Engine reply reader, shared by the libFuzzer
// target and by the unit test that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::workers_analytics_engine::fuzz {

// Reads `data` as a reply; a reply that reads keeps its rows ordered by member name. Aborts on
// a broken invariant; returns 0.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::workers_analytics_engine::fuzz

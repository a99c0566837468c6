#pragma once
// The fuzz entry point of the Workers KV reply rule, shared by the libFuzzer target and by the
// unit test that replays the corpus.
#include <cstddef>
#include <cstdint>

namespace tessalune::workers_kv::fuzz {

// Reads `data` as the body of a successful reply of every record and of an unsuccessful one.
// Aborts on a broken invariant (metadata out of order, a status fault without its sentence);
// returns 0.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::workers_kv::fuzz

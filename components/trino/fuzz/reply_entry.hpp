#pragma once
// The Trino and Presto reply reader's fuzz entry, shared by the fuzz target and the corpus replay.
#include <cstddef>
#include <cstdint>

namespace tessalune::trino::fuzz {

// Reads `data` as a statement reply and converts its rows under its columns, as a statement
// does. Aborts on a broken promise.
int reply_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::trino::fuzz

#pragma once
// The connection-URL reader's fuzz entry (a URL pasted into the connection form), shared by
// the fuzz target and the corpus replay.
#include <cstddef>
#include <cstdint>

namespace tessalune::url::fuzz {

// Decodes `data` as a connection URL, and writes back what decodes. Aborts on a broken promise.
int url_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tessalune::url::fuzz

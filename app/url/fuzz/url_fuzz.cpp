// Fuzz target of the connection-URL reader: no crash, no leak, and what decodes writes back to
// a URL that decodes.
#include <cstddef>
#include <cstdint>

#include "app/url/fuzz/url_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::url::fuzz::url_one_input(data, size);
}

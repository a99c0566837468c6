// Fuzz target of the libSQL remote protocol readers: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "protocol_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::libsql::fuzz::protocol_one_input(data, size);
}

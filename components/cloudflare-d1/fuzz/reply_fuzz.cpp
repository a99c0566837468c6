// Fuzz target of the D1 reply readers: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::cloudflare_d1::fuzz::reply_one_input(data, size);
}

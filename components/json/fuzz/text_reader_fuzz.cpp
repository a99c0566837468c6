// libFuzzer target of the JSON text reader: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "text_reader_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::json::fuzz::text_reader_one_input(data, size);
}

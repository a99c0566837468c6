// Fuzz target of the Trino and Presto reply reader: no crash, no leak, no unbounded recursion,
// and every row read converts to one row.
#include <cstddef>
#include <cstdint>

#include "trino/fuzz/reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::trino::fuzz::reply_one_input(data, size);
}

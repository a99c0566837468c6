// libFuzzer target of the R2 SQL reply readers: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "r2sql/fuzz/reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::r2sql::fuzz::reply_one_input(data, size);
}

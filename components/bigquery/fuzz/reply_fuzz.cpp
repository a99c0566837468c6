// libFuzzer target of the BigQuery reply readers: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "bigquery/fuzz/reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::bigquery::fuzz::reply_one_input(data, size);
}

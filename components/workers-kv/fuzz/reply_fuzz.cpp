// libFuzzer target of the Workers KV reply rule: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "workers-kv/fuzz/reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::workers_kv::fuzz::reply_one_input(data, size);
}

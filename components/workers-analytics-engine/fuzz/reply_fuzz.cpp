// libFuzzer target of the Workers Analytics Engine reply reader: no crash, no leak, no unbounded recursion.
#include <cstddef>
#include <cstdint>

#include "workers-analytics-engine/fuzz/reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::workers_analytics_engine::fuzz::reply_one_input(data, size);
}

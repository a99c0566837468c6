// Fuzz target of the Redis console's reply texts: any server bytes read into replies are shown
// as the console shows them (debug text, shaped value, the page's record) without a crash, a
// leak or a record that is not one JSON object.
#include <cstddef>
#include <cstdint>

#include "kvdb/fuzz/console_reply_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tessalune::kvdb::fuzz::console_reply_one_input(data, size);
}

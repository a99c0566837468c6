// libFuzzer entry point for the RESP3 reader: arbitrary server bytes, cut into pieces of a size
// chosen by the first input byte, must read into replies or fail with a protocol error,
// without reading out of bounds or reserving memory for a count the bytes do not carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "redis/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessalune::redis;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  RespParser parser;
  while (!input.empty()) {
    parser.feed(input.substr(0, piece));
    input.remove_prefix(std::min(piece, input.size()));
    for (;;) {
      auto reply = parser.next();
      if (!reply) return 0;
      if (!*reply) break;
      (void)debug_render(**reply);
    }
  }
  return 0;
}

// libFuzzer entry point for the backend message framer and codec: arbitrary server bytes,
// cut into pieces of a size chosen by the first input byte, must frame, decode and render
// without reading out of bounds or allocating for a length the bytes do not carry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pgsq/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessalune::pgsq;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  MessageFramer framer;
  while (!input.empty()) {
    auto used = framer.feed(input.substr(0, piece));
    if (!used) return 0;
    input.remove_prefix(*used);
    if (!framer.complete()) continue;
    auto [type, body] = framer.take();
    auto message = decode_backend(type, std::move(body));
    if (!message) continue;
    (void)debug_render(*message);
    for (std::size_t k = 0; k < message->row.size(); ++k) (void)message->row.cell(k);
  }
  return 0;
}

// libFuzzer target for the tokenizer of every dialect and the tools built on it. The first
// byte picks the dialect; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/tokenizer_entry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessalune::query;
  if (size == 0) return 0;
  auto dialect = static_cast<Dialect>(data[0] % 9);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!fuzz::check_text(dialect, text)) std::abort();
  return 0;
}

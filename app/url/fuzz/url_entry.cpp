#include "app/url/fuzz/url_entry.hpp"

#include <cstdlib>
#include <string_view>

#include "app/url/codec.hpp"

namespace tessalune::url::fuzz {

int url_one_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto option = decode_url(text);
  if (!option) {
    (void)option.error().display();
    return 0;
  }
  // What a paste decodes to can be written back as a URL that decodes again.
  auto written = encode_url(*option);
  if (written && !decode_url(*written)) std::abort();
  return 0;
}

}  // namespace tessalune::url::fuzz

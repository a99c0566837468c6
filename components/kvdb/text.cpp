/*
 * Hands valid UTF-8 back by move and encodes any other bytes, with the flag true only for encoded
 * text.
 */
#include "kvdb/text.hpp"

#include "core/base64.hpp"
#include "core/utf8.hpp"

namespace tessalune::kvdb {

std::pair<std::string, bool> base64_encode_text(std::string bytes) {
  if (core::is_valid_utf8(bytes)) return {std::move(bytes), false};
  std::string encoded = core::base64_encode(std::string_view(bytes));
  return {std::move(encoded), true};
}

}  // namespace tessalune::kvdb

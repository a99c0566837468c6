#pragma once
// Bytes as a text a JSON request can carry: the bytes themselves when they are valid UTF-8,
// else their standard base64 (RFC 4648 section 4, padded). The flag says which.
#include <string>
#include <utility>

namespace tessalune::kvdb {

// Valid UTF-8 is handed back without a copy; the base64 text is allocated once at its length.
[[nodiscard]] std::pair<std::string, bool> base64_encode_text(std::string bytes);

}  // namespace tessalune::kvdb

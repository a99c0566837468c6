/*
 * Computes the answer to a PostgreSQL MD5 password request in two rounds. md5_hex turns bytes into
 * 32 lowercase hex characters; pg_md5_answer hashes password and user with it, then hashes that
 * hex text followed by the raw salt bytes.
 */
#include "pgsq/md5_auth.hpp"

#include <openssl/evp.h>

namespace tessalune::pgsq {
namespace {

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int k = 0; k < 16; ++k) {
    // High half first: a digest byte 0x3f becomes "3f".
    hex[2 * k] = digits[digest[k] >> 4];
    hex[2 * k + 1] = digits[digest[k] & 0xF];
  }
  return hex;
}

}  // namespace

std::string pg_md5_answer(std::string_view user, std::string_view password, const std::array<std::uint8_t, 4>& salt) {
  std::string inner(password);
  inner += user;
  // The first digest goes on as hex text, so the second round hashes 32 + 4 = 36 bytes.
  std::string outer = md5_hex(inner);
  outer.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  std::string answer = "md5" + md5_hex(outer);
  // The password passed through these buffers; clear them before they are freed.
  std::fill(inner.begin(), inner.end(), '\0');
  return answer;
}

}  // namespace tessalune::pgsq

#pragma once
// SCRAM-SHA-256 (RFC 5802, RFC 7677) without channel binding, as the client half of one
// exchange. The pure steps are here so they can be checked against the RFC's vector; the
// messages are carried by pg_sasl_auth in lib.
//
// | step | client                                   | server                        |
// |------|------------------------------------------|-------------------------------|
// | 1    | SASLInitialResponse "SCRAM-SHA-256",     |                               |
// |      |   "n,," + "n=" user + ",r=" nonce        |                               |
// | 2    |                                          | SASLContinue "r=..,s=..,i=.." |
// | 3    | SASLResponse "c=biws,r=" nonce ",p=..."  |                               |
// | 4    |                                          | SASLFinal "v=" signature      |
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pgsq/error.hpp"

namespace tessalune::pgsq {

// The most PBKDF2 rounds a server may demand. The count is the server's to choose, so
// without a bound a hostile server could hold a session start-up for hours; PostgreSQL
// uses 4096 and deployments rarely exceed a few hundred thousand.
inline constexpr std::uint32_t max_scram_iterations = 10'000'000;

struct ScramServerFirst {
  std::string nonce;
  std::string salt;  // decoded bytes
  std::uint32_t iterations = 4096;
  std::string message;  // the whole server-first-message
};

// Byte k of the result is a[k] ^ b[k]; the length is the shorter input's.
[[nodiscard]] std::string pg_xor_bytes(std::string_view a, std::string_view b);

// 64 to 127 characters from 0x21..0x7E, never a comma, from the system's secure generator.
[[nodiscard]] Result<std::string, PgError> scram_client_nonce();

// Parses server-first-message. Errors: Base64 "salt", Utf8 "nonce"/"message", Message
// for an empty or one-byte attribute.
[[nodiscard]] Result<ScramServerFirst, PgError> scram_parse_server_first(std::string_view data);

// The decoded "v" of server-final-message (empty when missing). Errors: Base64
// "verifier", Message for an empty or one-byte attribute.
[[nodiscard]] Result<std::string, PgError> scram_parse_server_final(std::string_view data);

// "n=" and the user name prepared by SASLprep, with "," and "=" written as "=2C" and "=3D"
// (RFC 5802): unescaped, a comma in a name would end the attribute early and the server
// would refuse the message. Error: saslprep kind.
[[nodiscard]] Result<std::string, PgError> scram_user_attribute(std::string_view user);

// Hi(): PBKDF2-HMAC-SHA-256 with one 32-byte block; 0 and 1 iterations both give U1.
[[nodiscard]] Result<std::string, PgError> scram_salted_password(std::string_view password, std::string_view salt,
                                                                 std::uint32_t iterations);

// One exchange's state between the server's two answers. Keys are wiped on destruction.
class ScramExchange {
 public:
  // `user_attribute` is used as given (see scram_user_attribute).
  ScramExchange(std::string user_attribute, std::string password, std::string client_nonce);
  ~ScramExchange();
  ScramExchange(const ScramExchange&) = delete;
  ScramExchange& operator=(const ScramExchange&) = delete;

  // "n,," followed by client-first-message-bare.
  [[nodiscard]] std::string client_first() const;
  // Checks the server-first-message and derives the keys; returns client-final-message.
  [[nodiscard]] Result<std::string, PgError> client_final(std::string_view server_first);
  // Checks the server's signature in constant time: "verification failed: MAC tag mismatch".
  [[nodiscard]] Result<void, PgError> verify(std::string_view server_final) const;

 private:
  std::string bare_;
  std::string password_;
  std::string client_nonce_;
  std::string server_signature_;
};

}  // namespace tessalune::pgsq

// Argon2 (keys of PuTTY files, one engine's login), opened on first use (loader.hpp).
#include <argon2.h>

#include "loader.hpp"

// Gives the program Argon2's calls under their own names, each handing its arguments unchanged to
// the shared library and returning its result. Checks of costs and lengths, and the error codes,
// are the library's; even asking for an error's text opens it.
TS_CLIENT_LIBRARY("libargon2.so.1")

TS_CLIENT_FORWARD(int, argon2_ctx, (argon2_context * context, argon2_type type), (context, type))
TS_CLIENT_FORWARD(const char*, argon2_error_message, (int error_code), (error_code))
TS_CLIENT_FORWARD(int, argon2_hash,
                  (const uint32_t t_cost, const uint32_t m_cost, const uint32_t parallelism, const void* pwd, const size_t pwdlen,
                   const void* salt, const size_t saltlen, void* hash, const size_t hashlen, char* encoded,
                   const size_t encodedlen, argon2_type type, const uint32_t version),
                  (t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen, encoded, encodedlen, type, version))

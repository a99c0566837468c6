// libsodium (the updates' signatures), opened on first use (loader.hpp).
#include <sodium.h>

#include "loader.hpp"

// Each entry gives a return type, a function name, its parameter list and then the names to pass
// on, so the last list has to repeat the parameters in their own order. The library name carries
// its ABI number, and the signatures below have to be those of that ABI.
TS_CLIENT_LIBRARY("libsodium.so.23")

TS_CLIENT_FORWARD(int, sodium_init, (void), ())
TS_CLIENT_FORWARD(int, crypto_generichash,
                  (unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen, const unsigned char* key,
                   size_t keylen),
                  (out, outlen, in, inlen, key, keylen))
TS_CLIENT_FORWARD(int, crypto_sign_verify_detached,
                  (const unsigned char* sig, const unsigned char* m, unsigned long long mlen, const unsigned char* pk),
                  (sig, m, mlen, pk))
TS_CLIENT_FORWARD(int, sodium_base642bin,
                  (unsigned char* const bin, const size_t bin_maxlen, const char* const b64, const size_t b64_len,
                   const char* const ignore, size_t* const bin_len, const char** const b64_end, const int variant),
                  (bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant))

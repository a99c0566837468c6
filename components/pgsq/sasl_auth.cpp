/*
 * Computes the client's half of a SCRAM-SHA-256 exchange and does no network reads or writes
 * itself. A ScramExchange is used in one order: client_first gives the opening message,
 * client_final turns the server's answer into the proof, and verify checks the server's last
 * message against the signature client_final stored. Both server messages are cut into attributes
 * by for_each_attribute. The free functions hold no state, so the nonce and the escaped user name
 * are made beforehand and passed to the constructor.
 */
#include "pgsq/sasl_auth.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <climits>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "pgsq/saslprep.hpp"

namespace tessalune::pgsq {
namespace {

// Gives the raw MAC, 32 bytes for SHA-256. The string is built with an explicit length because the
// bytes may include zeros.
std::string hmac(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       out.data(), &length);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string sha256(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// RAND_bytes draws from OpenSSL's DRBG, seeded by the operating system; it fails only
// when the system cannot supply entropy, and a guessable nonce must not be used then.
bool random_u32(std::uint32_t& x) { return RAND_bytes(reinterpret_cast<unsigned char*>(&x), sizeof x) == 1; }

// Splits at commas; every attribute must have a key byte and its separator.
template <class Visit>
Result<void, PgError> for_each_attribute(std::string_view data, Visit visit) {
  std::size_t at = 0;
  for (;;) {
    const auto comma = data.find(',', at);
    const auto attribute = data.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    // An empty piece is refused too, so a trailing comma fails: "r=ab," yields "r=ab" and then "".
    if (attribute.size() < 2) return Unexpected(PgError::message("malformed SCRAM attribute in the server's message"));
    auto r = visit(attribute[0], attribute.substr(2));
    // The visitor's first error ends the walk, and later attributes are not looked at.
    if (!r) return r;
    if (comma == std::string_view::npos) return {};
    at = comma + 1;
  }
}

// Decimal u32 with an optional "+"; anything else is unusable.
bool parse_iterations(std::string_view text, std::uint32_t& out) {
  if (!core::is_valid_utf8(text)) return false;
  // from_chars does not accept a plus sign, so one is removed here; "+4096" reads as 4096 and
  // "++1" is refused.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Both checks are needed: 4294967296 overflows and sets ec, while "4096x" parses but stops
  // before the end. The output is written only on success, so the caller's value survives a
  // refusal.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = v;
  return true;
}

}  // namespace

std::string pg_xor_bytes(std::string_view a, std::string_view b) {
  std::string out(std::min(a.size(), b.size()), '\0');
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<char>(a[k] ^ b[k]);
  return out;
}

Result<std::string, PgError> scram_client_nonce() {
  const auto no_random = [] { return PgError::message("no secure random source for the SCRAM nonce"); };
  std::uint32_t x = 0;
  if (!random_u32(x)) return Unexpected(no_random());
  // The shift keeps the top six bits, 0 to 63, which gives lengths of 64 to 127.
  const std::size_t length = 64 + (x >> 26);
  std::string nonce;
  nonce.reserve(length);
  while (nonce.size() < length) {
    // 94 printable characters; rejection sampling keeps the draw uniform.
    if (!random_u32(x)) return Unexpected(no_random());
    constexpr std::uint32_t span = 0x7E - 0x21 + 1;
    // The largest multiple of 94 that fits, 4294967254. Values from there up are drawn again,
    // since keeping them would make the first 42 characters slightly likelier.
    constexpr std::uint32_t limit = UINT32_MAX - UINT32_MAX % span;
    if (x >= limit) continue;
    const char c = static_cast<char>(0x21 + x % span);
    // A comma would end the "r=" attribute in the middle of the nonce.
    if (c == ',') continue;
    nonce += c;
  }
  return nonce;
}

Result<ScramServerFirst, PgError> scram_parse_server_first(std::string_view data) {
  ScramServerFirst first;
  std::string_view nonce;
  // Unknown keys are skipped and a repeated key overwrites the earlier value. An unusable "i"
  // leaves the struct's default of 4096 in place.
  auto r = for_each_attribute(data, [&](char key, std::string_view value) -> Result<void, PgError> {
    if (key == 'r') {
      nonce = value;
    } else if (key == 's') {
      auto salt = core::base64_decode(value);
      if (!salt) return Unexpected(PgError(PgErrorKind::Base64, "salt"));
      first.salt.assign(salt->begin(), salt->end());
    } else if (key == 'i') {
      parse_iterations(value, first.iterations);
    }
    return {};
  });
  if (!r) return Unexpected(std::move(r.error()));
  // The nonce is checked before the whole message that contains it; in the other order a bad nonce
  // would be reported as "message".
  if (auto v = core::validate_utf8(nonce); !v) return Unexpected(PgError(PgErrorKind::Utf8, v.error().display(), "nonce"));
  if (auto v = core::validate_utf8(data); !v) return Unexpected(PgError(PgErrorKind::Utf8, v.error().display(), "message"));
  first.nonce = std::string(nonce);
  first.message = std::string(data);
  return first;
}

Result<std::string, PgError> scram_parse_server_final(std::string_view data) {
  std::string verifier;
  auto r = for_each_attribute(data, [&](char key, std::string_view value) -> Result<void, PgError> {
    // Other attributes are passed over, so a final message without "v" gives an empty verifier,
    // which verify then refuses by its length.
    if (key != 'v') return {};
    auto v = core::base64_decode(value);
    if (!v) return Unexpected(PgError(PgErrorKind::Base64, "verifier"));
    verifier.assign(v->begin(), v->end());
    return {};
  });
  if (!r) return Unexpected(std::move(r.error()));
  return verifier;
}

Result<std::string, PgError> scram_user_attribute(std::string_view user) {
  // Preparation comes before escaping because normalization can itself produce a comma, as from
  // the fullwidth U+FF0C. The name "a,b=c" ends as "n=a=2Cb=3Dc".
  auto prepared = saslprep(user);
  if (!prepared) return Unexpected(PgError(PgErrorKind::Saslprep, std::move(prepared.error())));
  std::string attribute = "n=";
  attribute.reserve(prepared->size() + 2);
  for (char c : *prepared) {
    if (c == ',') {
      attribute += "=2C";
    } else if (c == '=') {
      attribute += "=3D";
    } else {
      attribute += c;
    }
  }
  return attribute;
}

Result<std::string, PgError> scram_salted_password(std::string_view password, std::string_view salt, std::uint32_t iterations) {
  // OpenSSL takes the round count as an int, so a larger value would turn negative in the cast
  // below.
  if (iterations > static_cast<std::uint32_t>(INT32_MAX))
    return Unexpected(PgError::message(fmt::format("SCRAM iteration count {} is out of range", iterations)));
  std::string salted(32, '\0');
  const int rounds = static_cast<int>(std::max<std::uint32_t>(iterations, 1));
  // OpenSSL wants non-null pointers even for empty inputs.
  const char none = 0;
  const char* pass = password.empty() ? &none : password.data();
  const auto* salt_bytes = reinterpret_cast<const unsigned char*>(salt.empty() ? &none : salt.data());
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_bytes, static_cast<int>(salt.size()), rounds, EVP_sha256(),
                        32, reinterpret_cast<unsigned char*>(salted.data())) != 1)
    return Unexpected(PgError(PgErrorKind::Hmac, ""));
  return salted;
}

// bare_ reads client_nonce before it is moved from, which holds because members are initialized in
// declaration order. Declaring client_nonce_ ahead of bare_ would break this.
ScramExchange::ScramExchange(std::string user_attribute, std::string password, std::string client_nonce)
    : bare_(user_attribute + ",r=" + client_nonce), password_(std::move(password)), client_nonce_(std::move(client_nonce)) {}

// These two secrets last as long as the object; the intermediate keys are wiped at the end of
// client_final.
ScramExchange::~ScramExchange() {
  wipe(password_);
  wipe(server_signature_);
}

std::string ScramExchange::client_first() const { return "n,," + bare_; }

Result<std::string, PgError> ScramExchange::client_final(std::string_view server_first) {
  auto first = scram_parse_server_first(server_first);
  if (!first) return Unexpected(std::move(first.error()));
  // An answer that does not extend this client's nonce belongs to another exchange, so it is
  // refused before any key is derived.
  if (!first->nonce.starts_with(client_nonce_))
    return Unexpected(PgError::message("server nonce does not begin with the client nonce"));
  // This has to precede the derivation, whose running time grows with the count.
  if (first->iterations > max_scram_iterations)
    return Unexpected(PgError::message(
        fmt::format("SCRAM iteration count {} exceeds the limit of {}", first->iterations, max_scram_iterations)));

  auto derived = scram_salted_password(password_, first->salt, first->iterations);
  if (!derived) return Unexpected(std::move(derived.error()));
  std::string salted = std::move(*derived);
  std::string client_key = hmac(salted, "Client Key");
  std::string stored_key = sha256(client_key);
  // "biws" is the base64 form of the "n,," that client_first sends, so the two must change
  // together.
  const std::string without_proof = "c=biws,r=" + first->nonce;
  // Both sides sign this text, so it must repeat the exchanged messages byte for byte; the
  // server's is therefore kept whole and not rebuilt from its parts.
  const std::string auth_message = bare_ + "," + first->message + "," + without_proof;
  std::string client_signature = hmac(stored_key, auth_message);
  // The server can compute the same signature, XOR it with the proof to recover the client key,
  // and compare that key's hash with its stored key.
  std::string proof = pg_xor_bytes(client_key, client_signature);
  std::string server_key = hmac(salted, "Server Key");
  server_signature_ = hmac(server_key, auth_message);

  std::string final_message = without_proof + ",p=" + core::base64_encode(proof);
  for (auto* s : {&salted, &client_key, &stored_key, &client_signature, &proof, &server_key}) wipe(*s);
  return final_message;
}

Result<void, PgError> ScramExchange::verify(std::string_view server_final) const {
  auto verifier = scram_parse_server_final(server_final);
  if (!verifier) return Unexpected(std::move(verifier.error()));
  // The length test comes first because the comparison reads 32 bytes from each side. It also
  // refuses a call made before client_final, when the stored signature is still empty and would
  // equal an empty verifier.
  if (verifier->size() != server_signature_.size() || server_signature_.size() != 32 ||
      CRYPTO_memcmp(verifier->data(), server_signature_.data(), 32) != 0)
    return Unexpected(PgError::message("verification failed: MAC tag mismatch"));
  return {};
}

}  // namespace tessalune::pgsq

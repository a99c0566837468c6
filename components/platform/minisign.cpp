/*
 * Checks that a message, such as a downloaded update, was signed by the holder of a minisign key,
 * and builds the address an update manifest is fetched from. The verification takes key and
 * signature as base64 of whole minisign texts, unwraps that outer layer and passes the texts on to
 * be split into lines, whose payloads are base64 again. Checks run from format to key id to the
 * two signatures, and the first that fails ends the work with its message; an empty result means
 * success. Nothing is kept between calls except whether libsodium started.
 */
#include "platform/minisign.hpp"

#include <array>
#include <optional>
#include <vector>

#include <sodium.h>

namespace tessalune::platform {

namespace {

// Both payloads start alike: 2 bytes of algorithm, then this id. A key is thus 2 + 8 + 32 = 42
// bytes and a signature 2 + 8 + 64 = 74.
constexpr std::size_t key_id_size = 8;
constexpr std::size_t max_b64 = 1 << 16;  // key and signature texts are a few hundred bytes

// The refusals of a key or a signature that is not in the format: not base64, the wrong number
// of lines or bytes, or a comment line missing.
constexpr std::string_view malformed_public_key = "malformed public key";
constexpr std::string_view malformed_signature = "malformed signature";

// Spaces and line breaks are skipped; any other stray character, or missing padding, gives
// nullopt. Empty text decodes to an empty string, so callers check the size themselves.
std::optional<std::string> from_base64(std::string_view text) {
  if (text.size() > max_b64) return std::nullopt;
  // Room for the largest result, cut to the real length afterwards: 56 characters get 14 * 3 + 3 =
  // 45 bytes, of which a key fills 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n", &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The views point into `text`, which must outlive them. Blank lines at the end are dropped, but
// one in the middle counts and so upsets the callers' line counts.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool init_sodium() {
  // sodium_init returns 1 when the library is already running, so only a negative value is a
  // failure. The static makes later calls reuse the first outcome.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Result<void, std::string> verify_minisign_text(std::string_view public_key_text, std::string_view signature_text,
                                               std::string_view message) {
  if (!init_sodium()) return Unexpected<std::string>("the signature library cannot start");
  auto key_lines = lines(public_key_text);
  if (key_lines.size() != 2 || !key_lines[0].starts_with("untrusted comment:")) {
    return Unexpected<std::string>(malformed_public_key);
  }
  auto key = from_base64(key_lines[1]);
  if (!key || key->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed") {
    return Unexpected<std::string>(malformed_public_key);
  }
  auto sig_lines = lines(signature_text);
  if (sig_lines.size() != 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with("trusted comment: ")) {
    return Unexpected<std::string>(malformed_signature);
  }
  auto sig = from_base64(sig_lines[1]);
  if (!sig || sig->size() != 2 + key_id_size + crypto_sign_BYTES) return Unexpected<std::string>(malformed_signature);
  auto algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return Unexpected<std::string>("unknown signature algorithm");
  // The id only tells a wrong key from a damaged file, for a clearer message; the proof is the
  // signature check below.
  if (sig->compare(2, key_id_size, *key, 2, key_id_size) != 0) {
    return Unexpected<std::string>("the update was signed with another key");
  }
  auto pk = reinterpret_cast<const unsigned char*>(key->data() + 2 + key_id_size);
  auto signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + key_id_size);

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t signed_size = message.size();
  if (algorithm == "ED") {  // prehashed: the signature covers BLAKE2b-512 of the file
    crypto_generichash(digest.data(), digest.size(), signed_bytes, signed_size, nullptr, 0);
    signed_bytes = digest.data();
    signed_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature, signed_bytes, signed_size, pk) != 0) {
    return Unexpected<std::string>("the update's signature does not match");
  }

  // The trusted comment is bound to the signature by the global signature.
  auto trusted = sig_lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = from_base64(sig_lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return Unexpected<std::string>(malformed_signature);
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix or line ending.
  std::string covered(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  covered += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), pk) != 0) {
    return Unexpected<std::string>("the signature's trusted comment does not match");
  }
  return {};
}

Result<void, std::string> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                                          std::string_view message) {
  auto key = from_base64(public_key_b64);
  if (!key) return Unexpected<std::string>(malformed_public_key);
  auto sig = from_base64(signature_b64);
  if (!sig) return Unexpected<std::string>(malformed_signature);
  // `key` and `sig` own the bytes that the callee's views point into, and live until it returns.
  return verify_minisign_text(*key, *sig, message);
}

Result<std::string, std::string> update_manifest_url(std::string_view endpoint, std::string_view target, std::string_view arch,
                                                     std::string_view current_version) {
  if (!endpoint.starts_with("https://")) return Unexpected<std::string>("update endpoints must use https");
  std::string out(endpoint);
  auto replace = [&](std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot loop forever. With linux and x86_64, "{{target}}-{{arch}}" becomes "linux-x86_64"; an
    // absent placeholder changes nothing.
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  };
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  replace("{{current_version}}", current_version);
  return out;
}

}  // namespace tessalune::platform

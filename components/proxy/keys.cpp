#include "proxy/keys.hpp"

#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include "core/base64.hpp"
#include "proxy/ppk.hpp"

namespace tessalune::proxy {
namespace {

constexpr std::string_view openssh_begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view openssh_end = "-----END OPENSSH PRIVATE KEY-----";

// The cipher name of an OpenSSH private key ("none" when it is not encrypted).
std::optional<std::string> openssh_cipher(std::string_view text) {
  const auto begin = text.find(openssh_begin);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto body_start = begin + openssh_begin.size();
  const auto end = text.find(openssh_end, body_start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string symbols;
  for (char c : text.substr(body_start, end - body_start))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') symbols += c;
  auto blob = core::base64_decode(symbols);
  if (!blob) return std::nullopt;
  const std::string_view b = core::as_text(*blob);
  constexpr std::string_view magic("openssh-key-v1\0", 15);
  if (!b.starts_with(magic) || b.size() < magic.size() + 4) return std::nullopt;
  const std::string_view rest = b.substr(magic.size());
  const std::uint32_t n = (std::uint32_t(std::uint8_t(rest[0])) << 24) | (std::uint32_t(std::uint8_t(rest[1])) << 16) |
                          (std::uint32_t(std::uint8_t(rest[2])) << 8) | std::uint32_t(std::uint8_t(rest[3]));
  if (n > rest.size() - 4) return std::nullopt;
  return std::string(rest.substr(4, n));
}

}  // namespace

void SshKeyDeleter::operator()(ssh_key_struct* key) const noexcept { ssh_key_free(key); }

bool private_key_is_encrypted(std::string_view text) {
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) return true;
  if (auto cipher = openssh_cipher(text)) return *cipher != "none";
  return false;
}

Result<SshKey, ProxyError> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase) {
  std::string converted;
  if (is_putty_key(text)) {
    auto openssh = putty_key_to_openssh(text, passphrase);
    if (!openssh) return Unexpected(ProxyError::ssh_keys(openssh.error()));
    converted = std::move(*openssh);
    text = converted;
  } else if (!passphrase && private_key_is_encrypted(text)) {
    // Refused here: without a passphrase the PEM decoder would prompt on a terminal.
    return Unexpected(ProxyError::ssh_keys(std::string(key_is_encrypted)));
  }
  const bool known_form =
      text.find("-----BEGIN ") != std::string_view::npos && text.find("PRIVATE KEY-----") != std::string_view::npos;
  const bool encrypted = private_key_is_encrypted(text);
  std::string owned(text);
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(owned.c_str(), passphrase && converted.empty() ? passphrase->c_str() : nullptr,
                                               nullptr, nullptr, &key);
  // Both copies hold the secret key (a converted one in the clear).
  OPENSSL_cleanse(owned.data(), owned.size());
  OPENSSL_cleanse(converted.data(), converted.size());
  if (rc != SSH_OK || !key) {
    if (!known_form) return Unexpected(ProxyError::ssh_keys("The text is not a private key in a known format"));
    if (encrypted) return Unexpected(ProxyError::ssh_keys("The passphrase is wrong or the key is damaged"));
    return Unexpected(ProxyError::ssh_keys("The private key could not be decoded"));
  }
  return SshKey(key);
}

}  // namespace tessalune::proxy

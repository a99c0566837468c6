#pragma once
// Sealing of stored connection configurations. A saved connection's configuration carries the
// secrets that reach its server, so the `config` column of `connection` only ever holds it
// sealed with AES-256-GCM under the installation's sealing key (and an AI provider's settings,
// which hold its API key, are sealed the same way, see ai/records.hpp):
//
//   offset   length   content
//   0        n        ciphertext of the configuration's n-byte JSON text
//   n        16       GCM authentication tag (no additional authenticated data)
//   n + 16   12       nonce, drawn fresh from a secure generator for every sealing
//
// No header, version or key id: a blob opens only under the key that sealed it.
//
// The sealing key is 32 printable ASCII characters whose codes are the key bytes. It comes from
// the environment variable TESSALUNE_SEALING_KEY when that is set (automation), otherwise from
// the key file `sealing.key` in the configuration folder when there is one, otherwise from the
// Secret Service item of its own (secret_service.hpp). Where no Secret Service answers and the
// store holds nothing sealed yet, a new key goes to the key file, readable by the user alone
// (mode 0600): from then on that file is the installation's key, also once a Secret Service
// runs, for the rows sealed with it would not open under another.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/client/error.hpp"
#include "config/connection.hpp"
#include "core/result.hpp"

namespace tessalune::client {

inline constexpr std::size_t sealing_key_size = 32;    // AES-256
inline constexpr std::size_t sealing_tag_size = 16;    // GCM tag
inline constexpr std::size_t sealing_nonce_size = 12;  // GCM nonce
inline constexpr std::size_t sealing_overhead = sealing_tag_size + sealing_nonce_size;
inline constexpr const char* sealing_key_variable = "TESSALUNE_SEALING_KEY";
inline constexpr const char* sealing_key_file_name = "sealing.key";

// The 32 key bytes, overwritten with zeros when the key goes. Move-only.
class SealingKey {
 public:
  // `origin` names where the text came from, for the message of a malformed key; the message
  // never repeats the text.
  [[nodiscard]] static Result<SealingKey, CryptoError> from_text(std::string_view text, std::string_view origin);
  // A new key of 32 printable ASCII characters from a secure generator.
  [[nodiscard]] static Result<SealingKey, CryptoError> generate();

  SealingKey(SealingKey&& other) noexcept;
  SealingKey& operator=(SealingKey&& other) noexcept;
  SealingKey(const SealingKey&) = delete;
  SealingKey& operator=(const SealingKey&) = delete;
  ~SealingKey();

  const std::array<std::uint8_t, sealing_key_size>& bytes() const noexcept { return bytes_; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  SealingKey() = default;
  std::array<std::uint8_t, sealing_key_size> bytes_{};
};

// Seals a configuration: its compact JSON text, as `config::connection_config_text` writes it.
// `Encrypt` when the cipher refuses.
[[nodiscard]] Result<std::vector<std::uint8_t>, CryptoError> seal_connection_config(const SealingKey& key,
                                                                                    const config::ConnectionConfig& config);
// Reads a configuration's JSON text with the connection-configuration reader and seals the
// record; a text that does not read is `Json` with the reader's message.
[[nodiscard]] Result<std::vector<std::uint8_t>, CryptoError> seal_connection_config(const SealingKey& key,
                                                                                    std::string_view config_json);

// Opens a sealed blob and reads the configuration from it. `EncryptedData` for fewer than 28
// bytes, `Decrypt` when the tag does not match (the decrypted bytes are wiped), `Json` when the
// text is not a connection configuration the reader takes.
[[nodiscard]] Result<config::ConnectionConfig, CryptoError> open_connection_config(const SealingKey& key,
                                                                                   std::vector<std::uint8_t> blob);

// Seals any text in the same layout: the AI providers' settings, which hold their API keys.
// `Encrypt` when the cipher refuses.
[[nodiscard]] Result<std::vector<std::uint8_t>, CryptoError> seal_text(const SealingKey& key, std::string_view text);
// Opens a blob that seal_text made: `EncryptedData` for fewer than 28 bytes, `Decrypt` when the
// tag does not match (the decrypted bytes are wiped).
[[nodiscard]] Result<std::string, CryptoError> open_text(const SealingKey& key, std::vector<std::uint8_t> blob);

// The key check kept with the store: a fixed text sealed under the key, so that a key which
// fits none of the store is told apart from one single row that does not open.
[[nodiscard]] Result<std::vector<std::uint8_t>, CryptoError> seal_key_check(const SealingKey& key);
// Whether `check` is the key check of `key`.
[[nodiscard]] bool key_check_fits(const SealingKey& key, std::vector<std::uint8_t> check);
// Whether `blob` was sealed under `key` (its tag matches), whatever the text inside.
[[nodiscard]] bool sealed_under(const SealingKey& key, std::vector<std::uint8_t> blob);

// Where the key in use came from; NewKeyFile once, when the key file was just made.
enum class KeyOrigin { Setting, KeyFile, SecretService, NewKeyFile };
struct LoadedKey {
  SealingKey key;
  KeyOrigin origin;
};

// Finds the installation's sealing key: TESSALUNE_SEALING_KEY first, then the key file in
// `folder`, then the Secret Service. A new key is made only when `store_has_sealed` is false:
// kept in the Secret Service when the service answered that it has none, in a new key file when
// no Secret Service can be reached. A store that holds sealed rows never gets a new key, so none
// of them is ever sealed out of reach. Blocks on the Secret Service.
[[nodiscard]] Result<LoadedKey, CryptoError> load_sealing_key(bool store_has_sealed, const std::filesystem::path& folder);

}  // namespace tessalune::client

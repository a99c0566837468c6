#pragma once
// The Secret Service (over D-Bus, through libsecret) as the local store uses it: items found by
// their attributes alone, one secret per item. Two kinds of item live there:
//
//   kind          attributes                                          matched on
//   Password      service = "Tessalune", user = {key}                 attributes only, so an
//                                                                     item another program filed
//                                                                     the same way is the same entry
//   SealingKey    application = "app.tessalune.desktop",              attributes and schema name
//                 purpose = "connection-sealing-key"
//
// The sealing key's attributes share no name with a password's, so no password key can ever
// read, replace or delete it.
//
// Every call blocks until the service answers: run it on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tessalune::client {

enum class SecretKind { Password, SealingKey };

// A failure of the Secret Service. `unreachable` is set when no service could be reached at
// all (no session bus, no service on it, the bus refused the call); the message is the one
// libsecret or D-Bus gave and never holds a secret.
struct SecretServiceError {
  bool unreachable = false;
  std::string message;
};

// Secret bytes that are overwritten with zeros when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The item of that kind filed under `user` (ignored for the sealing key), or none.
[[nodiscard]] Result<std::optional<SecretBytes>, SecretServiceError> secret_lookup(SecretKind kind, std::string_view user);

// Files `secret` under the item's attributes in the default collection, replacing an item that
// has the same attributes. `label` is what the desktop's keyring views show.
[[nodiscard]] Result<void, SecretServiceError> secret_store(SecretKind kind, std::string_view user, std::string_view label,
                                                            std::string_view secret);

// Removes the matching items; false when there was none.
[[nodiscard]] Result<bool, SecretServiceError> secret_clear(SecretKind kind, std::string_view user);

}  // namespace tessalune::client

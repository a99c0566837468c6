#include "app/client/password.hpp"

#include <fmt/format.h>

#include "app/client/secret_service.hpp"
#include "core/utf8.hpp"

namespace tessalune::client {

namespace {

constexpr std::size_t user_limit = 513;            // bytes of the key
constexpr std::size_t comment_limit = 256;         // bytes of the label
constexpr std::size_t password_unit_limit = 1280;  // UTF-16 code units, 2560 bytes

PasswordError too_long(std::string_view attribute, std::size_t limit) {
  return {fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}

PasswordError no_entry() { return {"No matching entry found in secure storage"}; }

PasswordError service_error(const SecretServiceError& error) {
  if (error.unreachable) return {"Couldn't access platform secure storage: " + error.message};
  return {"Platform secure storage failure: " + error.message};
}

// UTF-16 code units of a UTF-8 text: one per character, two for those outside the Basic
// Multilingual Plane (whose UTF-8 form starts with a four-byte lead).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) == 0x80) continue;  // continuation byte
    units += u >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Forms the entry: the key and label limits hold for every command.
Result<void, PasswordError> check_entry(std::string_view user) {
  if (user.size() > user_limit) return Unexpected(too_long("user", user_limit));
  if (password_entry_label(user).size() > comment_limit) return Unexpected(too_long("comment", comment_limit));
  // D-Bus strings end at the first NUL: such a key would silently name another key's entry.
  if (user.find('\0') != std::string_view::npos) {
    return Unexpected(PasswordError{"Platform secure storage failure: the key holds a NUL character"});
  }
  return {};
}

}  // namespace

std::string password_entry_label(std::string_view user) {
  return fmt::format("Tessalune password for {} (Secret Service)", user);
}

Result<void, PasswordError> set_password(std::string_view user, std::string_view password) {
  if (auto entry = check_entry(user); !entry) return entry;
  if (utf16_units(password) > password_unit_limit) return Unexpected(too_long("password", password_unit_limit * 2));
  auto stored = secret_store(SecretKind::Password, user, password_entry_label(user), password);
  if (!stored) return Unexpected(service_error(stored.error()));
  return {};
}

Result<std::string, PasswordError> get_password(std::string_view user) {
  if (auto entry = check_entry(user); !entry) return Unexpected(entry.error());
  auto found = secret_lookup(SecretKind::Password, user);
  if (!found) return Unexpected(service_error(found.error()));
  if (!*found) return Unexpected(no_entry());
  const std::string_view secret = (*found)->view();
  if (!core::is_valid_utf8(secret)) return Unexpected(PasswordError{"Password cannot be UTF-8 encoded"});
  return std::string(secret);
}

Result<void, PasswordError> delete_password(std::string_view user) {
  if (auto entry = check_entry(user); !entry) return entry;
  auto removed = secret_clear(SecretKind::Password, user);
  if (!removed) return Unexpected(service_error(removed.error()));
  if (!*removed) return Unexpected(no_entry());
  return {};
}

}  // namespace tessalune::client

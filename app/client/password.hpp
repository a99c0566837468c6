#pragma once
// Passwords the front end keeps between runs, in the desktop's credential store (the Secret
// Service) rather than in data.db. One entry per key text chosen by the front end, found by the
// attributes service = "Tessalune" and user = {key}. The calls block until the service answers.
//
// Limits, tested before the service is called, in this order:
//   attribute    limit   measured as
//   "user"       513     bytes of the key's UTF-8 text        (every call)
//   "comment"    256     bytes of the entry's label           (every call)
//   "password"   2560    bytes of the password in UTF-16      (set_password)
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tessalune::client {

// A failure of a password command; `text` is the reply:
//   "Attribute '{name}' is longer than platform limit of {limit} chars"
//   "No matching entry found in secure storage"
//   "Couldn't access platform secure storage: {why}"   (no Secret Service could be reached)
//   "Platform secure storage failure: {why}"
//   "Password cannot be UTF-8 encoded"
struct PasswordError {
  std::string text;
  const std::string& display() const noexcept { return text; }
};

// The label the entry for `user` carries in the desktop's keyring views.
std::string password_entry_label(std::string_view user);

// Files `password` under `user`, replacing the entry that key had.
[[nodiscard]] Result<void, PasswordError> set_password(std::string_view user, std::string_view password);
// The password filed under `user`; no entry is an error, never an empty answer.
[[nodiscard]] Result<std::string, PasswordError> get_password(std::string_view user);
// Removes the entry of `user`; no entry is an error.
[[nodiscard]] Result<void, PasswordError> delete_password(std::string_view user);

}  // namespace tessalune::client

/*
 * Turns an error's kind into its reply text, adding the message for the kinds that carry one; the
 * log form differs for Json alone, where the redacted text is used.
 */
#include "app/client/error.hpp"

namespace tessalune::client {

std::string CryptoError::display() const {
  switch (kind) {
    case Kind::Encrypt: return "Encrypt failed";
    case Kind::Decrypt: return "Decrypt failed";
    case Kind::EncryptedData: return "Invalid encrypted data";
    case Kind::Json: return "JSON: " + message;
    case Kind::Key: return message;
  }
  // Reached only when kind holds a value outside the enumeration, as each enumerator returns
  // above.
  return {};
}

std::string CryptoError::log_display() const { return kind == Kind::Json ? "JSON: " + redacted : display(); }

std::string LocalDataError::display() const {
  switch (kind) {
    case Kind::Io: return "Local data IO: " + message;
    case Kind::Database: return "Local data database: " + message;
    case Kind::Deserialize: return "Local data Deserialize: " + message;
    case Kind::DeserializeJson: return "Local data Deserialize JSON: " + message;
    case Kind::Crypto: return "Local data Crypto: " + message;
  }
  return {};
}

}  // namespace tessalune::client

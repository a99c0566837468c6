#pragma once
// The local store's errors. Their display texts are what a failing store command replies
// with, so they are written once, here, and compared exactly by the tests.
//
//   LocalDataError        display
//   Io                    "Local data IO: {message}"
//   Database              "Local data database: {engine text}"
//   Deserialize           "Local data Deserialize: {row reader's message}"
//   DeserializeJson       "Local data Deserialize JSON: {JSON reader's message}"
//   Crypto                "Local data Crypto: {CryptoError display}"
//
//   CryptoError           display
//   Encrypt               "Encrypt failed"
//   Decrypt               "Decrypt failed"
//   EncryptedData         "Invalid encrypted data"
//   Json                  "JSON: {JSON reader's message}"
//   Key                   "{what is wrong with the sealing key}" (never the key itself)
#include <string>
#include <string_view>

#include "app/client/sqlite.hpp"

namespace tessalune::client {

struct CryptoError {
  enum class Kind { Encrypt, Decrypt, EncryptedData, Json, Key };

  Kind kind = Kind::Encrypt;
  std::string message;  // for Json: the reader's message; for Key: what is wrong
  // For Json: the reader's message with every value quoted from the text hidden. A stored
  // configuration's fault may sit in a secret, so logs use this, never `message`.
  std::string redacted;

  static CryptoError encrypt() { return {Kind::Encrypt, {}, {}}; }
  static CryptoError decrypt() { return {Kind::Decrypt, {}, {}}; }
  static CryptoError encrypted_data() { return {Kind::EncryptedData, {}, {}}; }
  static CryptoError json(std::string message, std::string redacted) {
    return {Kind::Json, std::move(message), std::move(redacted)};
  }
  // The sealing key is missing, unreadable or malformed. Retrying helps only once the cause
  // the message names is fixed (a Secret Service that runs, a key setting that is valid).
  static CryptoError key(std::string message) { return {Kind::Key, std::move(message), {}}; }

  std::string display() const;
  // The display text fit for a log: for Json the redacted message stands in for the reader's.
  std::string log_display() const;
};

struct LocalDataError {
  enum class Kind { Io, Database, Deserialize, DeserializeJson, Crypto };

  Kind kind = Kind::Database;
  std::string message;  // the display text of what the variant carries
  CryptoError crypto;   // set for Crypto only

  static LocalDataError io(std::string message) { return {Kind::Io, std::move(message), {}}; }
  static LocalDataError database(const SqliteError& error) { return {Kind::Database, error.text, {}}; }
  static LocalDataError deserialize(std::string message) { return {Kind::Deserialize, std::move(message), {}}; }
  static LocalDataError deserialize_json(std::string message) { return {Kind::DeserializeJson, std::move(message), {}}; }
  static LocalDataError from(CryptoError error) {
    std::string text = error.display();
    return {Kind::Crypto, std::move(text), std::move(error)};
  }

  // The text a failing command replies with.
  std::string display() const;
};

}  // namespace tessalune::client

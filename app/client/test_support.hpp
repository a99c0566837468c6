#pragma once
// Helpers shared by the local store's tests: a temporary configuration folder, environment
// settings restored after each test, and direct SQL on a store file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "app/client/client.hpp"

namespace tessalune::client::testing {

inline constexpr const char* test_key = "0123456789abcdefghijklmnopqrstuv";  // 32 printable characters
inline constexpr const char* other_key = "vutsrqponmlkjihgfedcba9876543210";

// A complete saved configuration with a secret in it, as text and as the record it reads to.
inline constexpr std::string_view pg_text =
    R"({"type":"PostgreSQL","options":{"host":"db","user":"u","password":"s3cret","database":"d",)"
    R"("tls":{"mode":"Required","config":{}}}})";
inline config::ConnectionConfig pg_record() { return config::read_connection_config_from_text(pg_text).value(); }

// Seals any plaintext the way the store does, for blobs the store itself would never write.
inline std::vector<std::uint8_t> seal_raw(const char* key, std::string_view plaintext) {
  std::vector<std::uint8_t> blob(plaintext.begin(), plaintext.end());
  blob.resize(plaintext.size() + 28);
  std::uint8_t* nonce = blob.data() + plaintext.size() + 16;
  for (int i = 0; i < 12; ++i) nonce[i] = static_cast<std::uint8_t>(i * 7);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int length = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key), nonce);
  if (!plaintext.empty()) EVP_EncryptUpdate(ctx, blob.data(), &length, blob.data(), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, blob.data() + length, &length);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, blob.data() + plaintext.size());
  EVP_CIPHER_CTX_free(ctx);
  return blob;
}

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("tessalune-client-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path store() const { return path_ / "data.db"; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline Client open_store(const TempFolder& folder) {
  auto client = Client::open(folder.path());
  if (!client) {
    ADD_FAILURE() << client.error().display();
    std::abort();
  }
  return std::move(*client);
}

// Runs one statement on the store's connection and gives the first column of the first row as
// text ("" when there is no row).
inline std::string scalar(Client& client, std::string_view sql, std::span<const Param> params = {}) {
  auto access = client.access();
  auto statement = access.connection().prepare(sql, params);
  if (!statement) return "prepare failed: " + statement.error().text;
  auto row = statement->step();
  if (!row) return "step failed: " + row.error().text;
  if (!*row) return "";
  return statement->column_text(0);
}

inline void exec(Client& client, std::string_view sql, std::span<const Param> params = {}) {
  auto access = client.access();
  auto done = access.connection().execute(sql, params);
  ASSERT_TRUE(done) << done.error().text;
}

}  // namespace tessalune::client::testing

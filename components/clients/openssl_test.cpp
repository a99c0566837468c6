// The OpenSSL stand-ins reach the library as linked calls would, whatever a function takes, and a
// library that cannot be opened ends the program with the loader's own message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.hpp"

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  return tessalune::testsupport::to_hex(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

TEST(OpenSslStandIns, PassTheCallersArgumentsOnTheStackAndVariableOnesAsTheyCame) {
  // Pointers in, a pointer back.
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  ASSERT_EQ(SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest.data()), digest.data());
  EXPECT_EQ(hex(digest.data(), digest.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Eight arguments: the last two are on the caller's stack.
  std::array<unsigned char, 20> key{};
  ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("salt"), 4, 4096, EVP_sha1(),
                              static_cast<int>(key.size()), key.data()),
            1);
  EXPECT_EQ(hex(key.data(), key.size()), "4b007901b765489abead49d926f721d065a429c1");

  // Variable arguments, of two kinds.
  EVP_PKEY* rsa = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024});
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(rsa), EVP_PKEY_RSA);
  EXPECT_TRUE(EVP_PKEY_is_a(rsa, "RSA"));
  EVP_PKEY_free(rsa);
  EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(ec), EVP_PKEY_EC);
  EVP_PKEY_free(ec);
}

TEST(OpenSslStandIns, AFunctionsFirstCallsOnManyThreadsAtOnceAllReachIt) {
  // HMAC is called nowhere else in this program: every thread here makes one of its first calls.
  constexpr int threads = 16;
  std::atomic<int> waiting{threads};
  std::vector<std::string> macs(threads);
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i)
    running.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
      unsigned int size = 0;
      if (HMAC(EVP_sha256(), "key", 3, reinterpret_cast<const unsigned char*>("The quick brown fox jumps over the lazy dog"), 43,
               mac.data(), &size) != nullptr)
        macs[i] = hex(mac.data(), size);
    });
  for (auto& t : running) t.join();
  for (const auto& mac : macs) EXPECT_EQ(mac, "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(OpenSslStandInsDeathTest, ALibraryThatCannotBeOpenedEndsTheProgramWithTheLoadersMessage) {
  // A file in the loader's first place to look that is no library: the program's first TLS call
  // finds it in place of the system's libssl. The child is a fresh start of this program, so its
  // loader reads the path set here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<tessalune::testsupport::TempDir> dir;
  if (std::getenv("TESSALUNE_OPENSSL_TEST_CHILD") == nullptr) {
    dir.emplace("tessalune-openssl");
    dir->write("libssl.so.3", "");
    ::setenv("TESSALUNE_OPENSSL_TEST_CHILD", "1", 1);
    ::setenv("LD_LIBRARY_PATH", dir->path().c_str(), 1);
  }
  EXPECT_EXIT((void)TLS_client_method(), testing::ExitedWithCode(127),
              "tessalune: error while loading shared libraries: .*libssl\\.so\\.3");
  ::unsetenv("TESSALUNE_OPENSSL_TEST_CHILD");
  ::unsetenv("LD_LIBRARY_PATH");
}

}  // namespace

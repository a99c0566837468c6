/*
 * Turns the text of an unencrypted OpenSSH private key into the text of a PuTTY key file. The
 * base64 body is decoded and read front to back by a cursor, the private fields are rearranged
 * into PuTTY's layout, and the result is optionally padded and encrypted under keys derived from
 * the passphrase. A MAC is then taken over the length-prefixed fields and the file is put together
 * as text. The steps depend on their order: padding comes before both encryption and MAC, and key
 * derivation before either.
 */
#include "putty_encoder.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <string_view>

#include "core/base64.hpp"
#include "core/hex.hpp"

namespace tessalune::proxy::testing {
namespace {

// Most significant byte first, as SSH data is laid out: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}
std::string wire(std::string_view s) {
  std::string out;
  put_string(out, s);
  return out;
}

// A cursor over SSH-encoded bytes: each read removes what it returns from the front of `data`, so
// fields must be read in their stored order, unwanted ones included. The strings it returns are
// views, valid only while the underlying buffer lives.
struct Reader {
  std::string_view data;
  std::uint32_t u32() {
    if (data.size() < 4) throw std::runtime_error("short OpenSSH key");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | std::uint8_t(data[i]);
    data.remove_prefix(4);
    return v;
  }
  std::string_view string() {
    const std::uint32_t n = u32();
    // Checked first because substr would silently shorten the field, and remove_prefix past the
    // end is undefined.
    if (n > data.size()) throw std::runtime_error("short OpenSSH key");
    auto out = data.substr(0, n);
    data.remove_prefix(n);
    return out;
  }
};

std::string sha1(std::string_view data) {
  std::string out(SHA_DIGEST_LENGTH, '\0');
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string aes256_cbc(std::string_view plain, std::string_view key, std::string_view iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  // With padding on, the final call would write 16 more bytes than `out` holds. Off, the output is
  // as long as the input, which must therefore be a multiple of 16 bytes.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(plain.size(), '\0');
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string lines(const std::string& blob, std::string_view header) {
  const std::string encoded = core::base64_encode(blob);
  // Rounds up, so 100 characters give 2 lines, 64 give 1 and none give 0.
  const std::size_t count = (encoded.size() + 63) / 64;
  std::string out = std::string(header) + ": " + std::to_string(count) + "\n";
  for (std::size_t i = 0; i < encoded.size(); i += 64) out += encoded.substr(i, 64) + "\n";
  return out;
}

}  // namespace

std::string putty_key_from_openssh(const std::string& openssh_text, int version, const std::string& passphrase,
                                   const std::string& comment) {
  // The OpenSSH container: magic, cipher, kdf, kdf options, key count, public blob, private section.
  const auto begin = openssh_text.find('\n') + 1;
  const auto end = openssh_text.find("-----END");
  std::string symbols;
  for (char c : openssh_text.substr(begin, end - begin))
    if (c != '\n') symbols += c;
  const auto decoded = core::base64_decode(symbols).value();
  Reader container{core::as_text(decoded)};
  container.data.remove_prefix(15);  // "openssh-key-v1\0"
  // The private section is parsed below as plain text, so an encrypted container is refused here.
  if (container.string() != "none") throw std::runtime_error("encrypted OpenSSH key");
  container.string();
  container.string();
  container.u32();
  const std::string public_blob(container.string());
  Reader section{container.string()};
  section.u32();
  section.u32();
  const std::string algorithm(section.string());

  // PuTTY's private blob per algorithm.
  std::string private_blob;
  if (algorithm == "ssh-rsa") {
    section.string();  // n
    section.string();  // e
    // Declarators are evaluated left to right, so these reads follow OpenSSH's order; PuTTY wants
    // iqmp last.
    const auto d = section.string(), iqmp = section.string(), p = section.string(), q = section.string();
    private_blob = wire(d) + wire(p) + wire(q) + wire(iqmp);
  } else if (algorithm == "ssh-ed25519") {
    section.string();
    // OpenSSH stores the 32-byte seed followed by the public key; only the seed is kept.
    private_blob = wire(section.string().substr(0, 32));
  } else {
    // Every other algorithm is read as ECDSA: curve name, public point, then the private scalar.
    section.string();
    section.string();
    private_blob = wire(section.string());
  }

  const bool encrypted = !passphrase.empty();
  const std::string encryption = encrypted ? "aes256-cbc" : "none";
  // Each added byte holds the length before it: a 36-byte Ed25519 blob gains the values 36 to 47
  // and ends at 48.
  if (encrypted) {
    // Padding to the cipher's block; the MAC covers it.
    while (private_blob.size() % 16 != 0) private_blob += char(private_blob.size());
  }
  std::string derivation;
  std::string mac_key;
  std::string stored_private = private_blob;
  if (version == 2) {
    if (encrypted) {
      // Two 20-byte digests, with counters 0 and 1 in front, give 40 bytes, cut to the 32 the
      // cipher needs. The explicit length 4 keeps the literal's leading zero bytes.
      const std::string key =
          (sha1(std::string(4, '\0') + passphrase) + sha1(std::string("\0\0\0\1", 4) + passphrase)).substr(0, 32);
      stored_private = aes256_cbc(private_blob, key, std::string(16, '\0'));
    }
    mac_key = sha1("putty-private-key-file-mac-key" + (encrypted ? passphrase : std::string()));
  } else if (encrypted) {
    std::string salt(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);
    // Split below into 32 bytes of cipher key, 16 of IV and 32 of MAC key.
    std::string material(80, '\0');
    // The passes, memory and parallelism given here must match the header lines written below,
    // from which a reader repeats the derivation.
    argon2_hash(2, 8192, 1, passphrase.data(), passphrase.size(), salt.data(), salt.size(), material.data(), material.size(),
                nullptr, 0, Argon2_id, ARGON2_VERSION_13);
    stored_private =
        aes256_cbc(private_blob, std::string_view(material).substr(0, 32), std::string_view(material).substr(32, 16));
    mac_key = material.substr(48, 32);
    derivation = "Key-Derivation: Argon2id\nArgon2-Memory: 8192\nArgon2-Passes: 2\nArgon2-Parallelism: 1\nArgon2-Salt: " +
                 core::hex_encode(salt) + "\n";
  }
  // Takes the padded plain text, not `stored_private`, so a reader must decrypt before it can
  // check the MAC.
  std::string mac_data = wire(algorithm) + wire(encryption) + wire(comment) + wire(public_blob) + wire(private_blob);
  const std::string mac = hmac(version == 2 ? EVP_sha1() : EVP_sha256(), mac_key, mac_data);

  std::string out = "PuTTY-User-Key-File-" + std::to_string(version) + ": " + algorithm + "\n";
  out += "Encryption: " + encryption + "\n";
  out += "Comment: " + comment + "\n";
  out += lines(public_blob, "Public-Lines");
  out += derivation;
  out += lines(stored_private, "Private-Lines");
  out += "Private-MAC: " + core::hex_encode(mac) + "\n";
  return out;
}

}  // namespace tessalune::proxy::testing

#include "proxy/ppk.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/hex.hpp"

namespace tessalune::proxy {
namespace {

// Limits on what a key file may ask of us; real files stay far below them.
constexpr std::size_t max_key_lines = 1024;                // base64 lines of one blob
constexpr std::uint32_t max_argon2_memory_kib = 1u << 20;  // 1 GiB
constexpr std::uint32_t max_argon2_passes = 1000;
constexpr std::uint32_t max_argon2_parallelism = 64;

std::string malformed(std::string_view what) { return fmt::format("The PuTTY key file is malformed: {}", what); }

// Wipes a secret buffer when it goes.
struct Secret {
  std::string bytes;
  Secret() = default;
  explicit Secret(std::string b) : bytes(std::move(b)) {}
  Secret(Secret&& other) noexcept : bytes(std::move(other.bytes)) {}
  Secret& operator=(Secret&&) = delete;
  ~Secret() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Reads SSH wire strings (uint32 length, bytes) from a blob.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<std::string_view> string() {
    if (data_.size() < 4) return std::nullopt;
    const std::uint32_t n = (std::uint32_t(std::uint8_t(data_[0])) << 24) | (std::uint32_t(std::uint8_t(data_[1])) << 16) |
                            (std::uint32_t(std::uint8_t(data_[2])) << 8) | std::uint32_t(std::uint8_t(data_[3]));
    if (n > data_.size() - 4) return std::nullopt;
    std::string_view out = data_.substr(4, n);
    data_.remove_prefix(4 + n);
    return out;
  }

 private:
  std::string_view data_;
};

void put_u32(std::string& out, std::uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}
void put_string(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

struct PuttyFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string> headers;  // "Encryption", "Comment", "Argon2-..." ...
  std::string public_blob;
  std::string private_blob;
  std::string mac_hex;
};

Result<std::string, std::string> read_blob(const std::vector<std::string_view>& lines, std::size_t& at,
                                           std::string_view count_text) {
  std::uint32_t count = 0;
  auto [end, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (ec != std::errc() || end != count_text.data() + count_text.size() || count > max_key_lines || count > lines.size() - at)
    return Unexpected(malformed("bad line count"));
  std::string joined;
  for (std::uint32_t i = 0; i < count; ++i) joined += lines[at++];
  auto decoded = core::base64_decode(joined);
  if (!decoded) return Unexpected(malformed("bad base64"));
  return std::string(core::as_text(*decoded));
}

Result<PuttyFile, std::string> parse(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  PuttyFile file;
  std::size_t at = 0;
  while (at < lines.size()) {
    const std::string_view line = lines[at++];
    if (line.empty()) continue;
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) return Unexpected(malformed("a line is not a header"));
    const std::string name(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 2);
    if (name.starts_with("PuTTY-User-Key-File-")) {
      const std::string_view v = std::string_view(name).substr(20);
      if (v == "2")
        file.version = 2;
      else if (v == "3")
        file.version = 3;
      else
        return Unexpected(fmt::format("The PuTTY key file version {} is not supported", v));
      file.algorithm = value;
    } else if (name == "Public-Lines") {
      auto blob = read_blob(lines, at, value);
      if (!blob) return Unexpected(blob.error());
      file.public_blob = std::move(*blob);
    } else if (name == "Private-Lines") {
      auto blob = read_blob(lines, at, value);
      if (!blob) return Unexpected(blob.error());
      file.private_blob = std::move(*blob);
    } else if (name == "Private-MAC") {
      file.mac_hex = value;
    } else {
      file.headers[name] = std::string(value);
    }
  }
  if (file.version == 0) return Unexpected(malformed("no PuTTY-User-Key-File header"));
  if (file.mac_hex.empty()) return Unexpected(malformed("no Private-MAC"));
  return file;
}

std::optional<std::uint32_t> header_number(const PuttyFile& file, const std::string& name) {
  const auto found = file.headers.find(name);
  if (found == file.headers.end()) return std::nullopt;
  std::uint32_t v = 0;
  const std::string& t = found->second;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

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

bool aes256_cbc_decrypt(std::string& data, std::string_view key, std::string_view iv) {
  if (data.size() % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1;
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  int n = 0, tail = 0;
  std::string out(data.size(), '\0');
  ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(data.data(), data.size());
  data = std::move(out);
  return ok;
}

// Cipher key, IV and MAC key of a version-3 file.
Result<Secret, std::string> argon2_material(const PuttyFile& file, const std::string& passphrase) {
  const auto kdf = file.headers.find("Key-Derivation");
  argon2_type type;
  if (kdf == file.headers.end()) return Unexpected(malformed("no Key-Derivation"));
  if (kdf->second == "Argon2id")
    type = Argon2_id;
  else if (kdf->second == "Argon2i")
    type = Argon2_i;
  else if (kdf->second == "Argon2d")
    type = Argon2_d;
  else
    return Unexpected(fmt::format("The PuTTY key derivation {} is not supported", kdf->second));
  const auto memory = header_number(file, "Argon2-Memory");
  const auto passes = header_number(file, "Argon2-Passes");
  const auto lanes = header_number(file, "Argon2-Parallelism");
  const auto salt_hex = file.headers.find("Argon2-Salt");
  if (!memory || !passes || !lanes || salt_hex == file.headers.end())
    return Unexpected(malformed("incomplete Argon2 parameters"));
  if (*memory > max_argon2_memory_kib || *passes > max_argon2_passes || *lanes > max_argon2_parallelism)
    return Unexpected(malformed("Argon2 parameters beyond what is accepted"));
  auto salt = core::hex_decode(salt_hex->second);
  if (!salt) return Unexpected(malformed("bad Argon2 salt"));
  Secret out;
  out.bytes.assign(80, '\0');
  const int rc = argon2_hash(*passes, *memory, *lanes, passphrase.data(), passphrase.size(), salt->data(), salt->size(),
                             out.bytes.data(), out.bytes.size(), nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return Unexpected(fmt::format("The PuTTY key derivation failed: {}", argon2_error_message(rc)));
  return out;
}

// The OpenSSH private-key text of one unencrypted key.
std::string openssh_text(std::string_view public_blob, std::string_view key_fields, std::string_view comment) {
  std::string body = "openssh-key-v1";
  body += '\0';
  put_string(body, "none");
  put_string(body, "none");
  put_string(body, "");
  put_u32(body, 1);
  put_string(body, public_blob);
  Secret section;
  put_u32(section.bytes, 0x5453534b);  // the two check words only have to match
  put_u32(section.bytes, 0x5453534b);
  section.bytes += key_fields;
  put_string(section.bytes, comment);
  for (char pad = 1; section.bytes.size() % 8 != 0; ++pad) section.bytes += pad;
  put_string(body, section.bytes);
  const std::string encoded = core::base64_encode(body);
  OPENSSL_cleanse(body.data(), body.size());
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += 70) out += encoded.substr(i, 70) + '\n';
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

std::string wire_string(std::string_view s) {
  std::string out;
  put_string(out, s);
  return out;
}

// The OpenSSH key fields (after the key type) from PuTTY's public and private blobs.
Result<std::string, std::string> key_fields(const std::string& algorithm, std::string_view public_blob,
                                            std::string_view private_blob) {
  WireReader pub(public_blob);
  WireReader priv(private_blob);
  const auto type = pub.string();
  if (!type || *type != algorithm) return Unexpected(malformed("the public key does not match the algorithm"));
  std::string out = wire_string(algorithm);
  if (algorithm == "ssh-rsa") {
    const auto e = pub.string(), n = pub.string();
    const auto d = priv.string(), p = priv.string(), q = priv.string(), iqmp = priv.string();
    if (!e || !n || !d || !p || !q || !iqmp) return Unexpected(malformed("incomplete RSA key"));
    for (auto part : {*n, *e, *d, *iqmp, *p, *q}) put_string(out, part);
    return out;
  }
  if (algorithm == "ssh-ed25519") {
    const auto a = pub.string();
    const auto secret = priv.string();
    if (!a || !secret || a->size() != 32 || secret->size() != 32) return Unexpected(malformed("incomplete Ed25519 key"));
    put_string(out, *a);
    Secret both;
    both.bytes = std::string(*secret) + std::string(*a);
    put_string(out, both.bytes);
    return out;
  }
  if (algorithm.starts_with("ecdsa-sha2-nistp")) {
    const auto curve = pub.string(), point = pub.string();
    const auto d = priv.string();
    if (!curve || !point || !d) return Unexpected(malformed("incomplete ECDSA key"));
    put_string(out, *curve);
    put_string(out, *point);
    put_string(out, *d);
    return out;
  }
  return Unexpected(fmt::format("The PuTTY key algorithm {} is not supported", algorithm));
}

}  // namespace

bool is_putty_key(std::string_view text) noexcept { return text.starts_with("PuTTY-User-Key-File-"); }

Result<std::string, std::string> putty_key_to_openssh(std::string_view text, const std::optional<std::string>& passphrase) {
  auto parsed = parse(text);
  if (!parsed) return Unexpected(parsed.error());
  PuttyFile& file = *parsed;
  const std::string encryption = file.headers.contains("Encryption") ? file.headers["Encryption"] : std::string();
  const std::string comment = file.headers.contains("Comment") ? file.headers["Comment"] : std::string();
  const bool encrypted = encryption != "none";
  if (encrypted && encryption != "aes256-cbc")
    return Unexpected(fmt::format("The PuTTY key encryption {} is not supported", encryption));
  if (encrypted && !passphrase) return Unexpected(std::string("The key is encrypted"));
  const std::string pass = encrypted ? *passphrase : std::string();

  Secret plain;
  plain.bytes = std::move(file.private_blob);
  std::string mac_key;
  const EVP_MD* md = nullptr;
  if (file.version == 2) {
    md = EVP_sha1();
    if (encrypted) {
      std::string counter0(4, '\0'), counter1("\0\0\0\1", 4);
      Secret key;
      key.bytes = (sha1(counter0 + pass) + sha1(counter1 + pass)).substr(0, 32);
      if (!aes256_cbc_decrypt(plain.bytes, key.bytes, std::string(16, '\0')))
        return Unexpected(malformed("bad private blob size"));
    }
    mac_key = sha1("putty-private-key-file-mac-key" + pass);
  } else {
    md = EVP_sha256();
    if (encrypted) {
      auto material = argon2_material(file, pass);
      if (!material) return Unexpected(material.error());
      const std::string_view m = material->bytes;
      if (!aes256_cbc_decrypt(plain.bytes, m.substr(0, 32), m.substr(32, 16)))
        return Unexpected(malformed("bad private blob size"));
      mac_key = m.substr(48, 32);
    }
  }
  std::string mac_data;
  put_string(mac_data, file.algorithm);
  put_string(mac_data, encryption);
  put_string(mac_data, comment);
  put_string(mac_data, file.public_blob);
  put_string(mac_data, plain.bytes);
  const std::string mac = hmac(md, mac_key, mac_data);
  OPENSSL_cleanse(mac_data.data(), mac_data.size());
  OPENSSL_cleanse(mac_key.data(), mac_key.size());
  auto expected = core::hex_decode(file.mac_hex);
  if (!expected || expected->size() != mac.size() || CRYPTO_memcmp(expected->data(), mac.data(), mac.size()) != 0)
    return Unexpected(std::string(encrypted ? "The passphrase is wrong or the PuTTY key file is damaged"
                                            : "The PuTTY key file is damaged (its MAC does not match)"));
  auto fields = key_fields(file.algorithm, file.public_blob, plain.bytes);
  if (!fields) return Unexpected(fields.error());
  Secret owned(std::move(*fields));
  return openssh_text(file.public_blob, owned.bytes, comment);
}

}  // namespace tessalune::proxy

/*
 * Seals text with AES-256-GCM and finds or makes the 32-byte key it is sealed under. A sealed blob
 * is laid out as ciphertext, tag, nonce; the sealing functions build it in one buffer and
 * open_in_place undoes it there, so the opening functions first check the tag and then read the
 * bytes before it. Configurations pass through the typed reader both before sealing from text and
 * after opening. load_sealing_key looks in the environment, then the key file, then the Secret
 * Service, and makes a new key only when the caller says nothing has been sealed yet.
 */
#include "app/client/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "app/client/secret_service.hpp"
#include "config/connection.hpp"

namespace tessalune::client {

namespace {

constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;

// Lets the sealing and opening functions return early at any failed step without leaking the
// cipher context.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Overwrites the contents but keeps the size, so callers may still compute offsets from it. An
// empty vector is skipped because its data pointer may be null.
void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// Reads a configuration's JSON text with the typed reader of connection configurations, so a
// text naming no known engine or lacking an option is refused, and hands back the record. The
// error keeps the reader's exact text for the one who sent it and a redacted one for logs.
Result<config::ConnectionConfig, CryptoError> read_config_text(std::string_view text) {
  auto c = config::read_connection_config_from_text(text);
  if (!c) return Unexpected(CryptoError::json(c.error().display(), config::redacted_display(c.error())));
  return std::move(*c);
}

}  // namespace

// Accepts blanks inside a key although generate never makes them. Nothing is trimmed, so 33
// characters are refused even when the last is a line break. The error names the origin and never
// repeats the text.
Result<SealingKey, CryptoError> SealingKey::from_text(std::string_view text, std::string_view origin) {
  bool valid = text.size() == sealing_key_size;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    valid = valid && u >= first_printable && u <= last_printable;
  }
  if (!valid) {
    return Unexpected(
        CryptoError::key(fmt::format("The sealing key in {} must be exactly 32 printable ASCII characters", origin)));
  }
  SealingKey key;
  for (std::size_t i = 0; i < sealing_key_size; ++i) key.bytes_[i] = static_cast<std::uint8_t>(text[i]);
  return key;
}

// Draws random bytes and maps the accepted ones onto 94 characters until the key is full. Of 64
// bytes about 47 are accepted on average, so one draw mostly suffices for 32, and the loop draws
// again if not.
Result<SealingKey, CryptoError> SealingKey::generate() {
  // Printable characters without the blank, so the key survives being pasted into a setting.
  constexpr unsigned first = 0x21, count = 0x7E - 0x21 + 1;  // 94 characters
  // 256 % 94 is 68, so the limit is 188, exactly two rounds of 94. Byte 187 gives 187 % 94 = 93
  // and thus 0x7E; bytes from 188 up are dropped, as they would make the first 68 characters
  // likelier.
  constexpr unsigned limit = 256 - 256 % count;              // rejection keeps them uniform
  SealingKey key;
  std::size_t filled = 0;
  std::array<unsigned char, 64> pool{};
  while (filled < sealing_key_size) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
      OPENSSL_cleanse(pool.data(), pool.size());
      return Unexpected(CryptoError::key("A new sealing key could not be made: the system random source failed"));
    }
    for (unsigned char byte : pool) {
      if (filled == sealing_key_size) break;
      if (byte >= limit) continue;
      key.bytes_[filled++] = static_cast<std::uint8_t>(first + byte % count);
    }
  }
  OPENSSL_cleanse(pool.data(), pool.size());
  return key;
}

// An array member is copied even in a move, so the source is wiped by hand to leave one copy of
// the key.
SealingKey::SealingKey(SealingKey&& other) noexcept : bytes_(other.bytes_) {
  OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
}

SealingKey& SealingKey::operator=(SealingKey&& other) noexcept {
  // Without this test a self-move would wipe the only copy of the key.
  if (this != &other) {
    bytes_ = other.bytes_;
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

SealingKey::~SealingKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

// Seals the text rewritten from the parsed record, not the caller's own text, so spacing and
// layout of the input do not reach the blob.
Result<std::vector<std::uint8_t>, CryptoError> seal_connection_config(const SealingKey& key, std::string_view config_json) {
  auto record = read_config_text(config_json);
  if (!record) return Unexpected(std::move(record.error()));
  return seal_connection_config(key, *record);
}

Result<std::vector<std::uint8_t>, CryptoError> seal_connection_config(const SealingKey& key,
                                                                      const config::ConnectionConfig& config) {
  std::string compact = config::connection_config_text(config);
  auto sealed = seal_text(key, compact);
  // Runs whether or not sealing succeeded, since the plain text must not stay in freed memory
  // either way.
  OPENSSL_cleanse(compact.data(), compact.size());
  return sealed;
}

Result<std::vector<std::uint8_t>, CryptoError> seal_text(const SealingKey& key, std::string_view text) {
  // The blob is the text's own buffer, encrypted in place and grown by tag and nonce.
  std::vector<std::uint8_t> blob(text.begin(), text.end());
  const std::size_t n = blob.size();
  blob.resize(n + sealing_overhead);
  // Both pointers are taken after the resize, which may move the buffer. For a text of 10 bytes
  // the tag starts at offset 10 and the nonce right behind the tag.
  std::uint8_t* tag = blob.data() + n;
  std::uint8_t* nonce = tag + sealing_tag_size;

  // Until encryption has run, the buffer still holds the plain text, so every failure wipes it
  // before returning.
  auto fail = [&blob]() -> Result<std::vector<std::uint8_t>, CryptoError> {
    wipe(blob);
    return Unexpected(CryptoError::encrypt());
  };
  // Each seal needs a fresh nonce: repeating one under the same key breaks GCM's secrecy and its
  // tag. It is stored in the blob because opening needs it again.
  if (RAND_bytes(nonce, static_cast<int>(sealing_nonce_size)) != 1) return fail();
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce given, so the nonce is read at the right length.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealing_nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce) != 1) {
    return fail();
  }
  // An empty text has nothing to encrypt but still gets a tag, so its blob is just tag and nonce.
  if (n > 0 && EVP_EncryptUpdate(ctx.get(), blob.data(), &length, blob.data(), static_cast<int>(n)) != 1) {
    return fail();
  }
  if (EVP_EncryptFinal_ex(ctx.get(), blob.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(sealing_tag_size), tag) != 1) {
    return fail();
  }
  return blob;
}

namespace {

// Decrypts a sealed blob's ciphertext in place; false (the bytes wiped) when the tag does not
// match or the blob is too short to hold one.
bool open_in_place(const SealingKey& key, std::vector<std::uint8_t>& blob) {
  // Guards the subtraction below, which would wrap around to a huge length for a shorter blob.
  if (blob.size() < sealing_overhead) return false;
  const std::size_t n = blob.size() - sealing_overhead;
  std::uint8_t* tag = blob.data() + n;
  std::uint8_t* nonce = tag + sealing_tag_size;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealing_nonce_size), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce) == 1;
  // This already puts plain text in the buffer, but it is unproven until the final step has
  // matched the tag; nothing may use it before then.
  ok = ok && (n == 0 || EVP_DecryptUpdate(ctx.get(), blob.data(), &length, blob.data(), static_cast<int>(n)) == 1);
  // The expected tag must be set before the final step, which compares against it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(sealing_tag_size), tag) == 1;
  // The final step compares the tags in constant time.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), blob.data() + length, &length) == 1;
  // On success the tag and nonce stay at the end, so callers must cut sealing_overhead bytes off
  // to get the text.
  if (!ok) wipe(blob);
  return ok;
}

}  // namespace

// A blob too short to be one gets its own error; a wrong key and altered bytes both end as the
// decrypt error, since the tag cannot tell them apart. The blob comes by value because it is
// decrypted in place.
Result<config::ConnectionConfig, CryptoError> open_connection_config(const SealingKey& key, std::vector<std::uint8_t> blob) {
  if (blob.size() < sealing_overhead) return Unexpected(CryptoError::encrypted_data());
  if (!open_in_place(key, blob)) return Unexpected(CryptoError::decrypt());
  const std::size_t n = blob.size() - sealing_overhead;
  auto record = read_config_text(std::string_view(reinterpret_cast<const char*>(blob.data()), n));
  wipe(blob);
  return record;
}

Result<std::string, CryptoError> open_text(const SealingKey& key, std::vector<std::uint8_t> blob) {
  if (blob.size() < sealing_overhead) return Unexpected(CryptoError::encrypted_data());
  if (!open_in_place(key, blob)) return Unexpected(CryptoError::decrypt());
  std::string text(reinterpret_cast<const char*>(blob.data()), blob.size() - sealing_overhead);
  wipe(blob);
  return text;
}

namespace {

// Changing this text makes key_check_fits refuse every check sealed with the old one, even under
// the right key.
constexpr std::string_view key_check_text = "Tessalune sealing key check";

}  // namespace

// Builds the same layout as seal_text. The text is a constant of the program, so a failure has
// nothing secret to wipe.
Result<std::vector<std::uint8_t>, CryptoError> seal_key_check(const SealingKey& key) {
  std::vector<std::uint8_t> blob(key_check_text.begin(), key_check_text.end());
  const std::size_t n = blob.size();
  blob.resize(n + sealing_overhead);
  std::uint8_t* tag = blob.data() + n;
  std::uint8_t* nonce = tag + sealing_tag_size;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (RAND_bytes(nonce, static_cast<int>(sealing_nonce_size)) != 1 || !ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(sealing_nonce_size), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), blob.data(), &length, blob.data(), static_cast<int>(n)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), blob.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(sealing_tag_size), tag) != 1)
    return Unexpected(CryptoError::encrypt());
  return blob;
}

// False both when the tag does not match and when the blob opens to some other text, such as a
// sealed configuration.
bool key_check_fits(const SealingKey& key, std::vector<std::uint8_t> check) {
  if (!open_in_place(key, check)) return false;
  const std::string_view text(reinterpret_cast<const char*>(check.data()), check.size() - sealing_overhead);
  return text == key_check_text;
}

// Answers only whether the tag matches under this key; the opened text is wiped unread and need
// not be a valid configuration.
bool sealed_under(const SealingKey& key, std::vector<std::uint8_t> blob) {
  const bool opens = open_in_place(key, blob);
  wipe(blob);
  return opens;
}

namespace {

// Closes its descriptor on every way out. A copy would close the same number twice, so keep it
// where it is built.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string errno_text(int code) { return std::strerror(code); }

// The key file's key, none when there is no file. A file that is not this user's regular file is
// refused (its key may have been planted); one that others may read is made 0600 again.
Result<std::optional<SealingKey>, CryptoError> read_key_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and that ends as an
  // error, not as a missing file.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) {
    // Only a missing file counts as no key. Any other failure must stop the search, or
    // load_sealing_key would go on to another key while this one exists.
    if (errno == ENOENT) return std::optional<SealingKey>();
    return Unexpected(
        CryptoError::key(fmt::format("The sealing key file {} could not be read: {}", path.native(), errno_text(errno))));
  }
  struct stat info {};
  // Checks the open descriptor rather than the path, so the file examined is the very one read
  // below.
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
    return Unexpected(CryptoError::key(fmt::format("The sealing key file {} is not a file of this user", path.native())));
  if ((info.st_mode & 077) != 0) ::fchmod(file.fd, 0600);
  // One byte more than a key with its line break, so an overlong file shows as too long instead of
  // being cut to a fitting length.
  std::array<char, sealing_key_size + 2> text{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it repeats until the end of the file or a full
  // buffer.
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(text.data(), text.size());
      return Unexpected(
          CryptoError::key(fmt::format("The sealing key file {} could not be read: {}", path.native(), errno_text(errno))));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // One line break after the key is the file's, as an editor leaves it.
  std::size_t length = got;
  // 33 bytes ending in a line feed become 32. A carriage return and line feed make 34, which
  // from_text refuses.
  if (length == sealing_key_size + 1 && text[sealing_key_size] == '\n') length = sealing_key_size;
  auto key = SealingKey::from_text(std::string_view(text.data(), length), "the file " + path.native());
  OPENSSL_cleanse(text.data(), text.size());
  if (!key) return Unexpected(std::move(key.error()));
  return std::optional<SealingKey>(std::move(*key));
}

// Writes a new key file: complete under a temporary name with mode 0600, then linked to its name,
// which fails when another start made the file meanwhile; that file's key is then the one.
Result<LoadedKey, CryptoError> make_key_file(const std::filesystem::path& path) {
  auto key = SealingKey::generate();
  if (!key) return Unexpected(std::move(key.error()));
  const auto fail = [&](std::string_view what, int code) {
    return Unexpected(
        CryptoError::key(fmt::format("A new sealing key file {} could not be {}: {}", path.native(), what, errno_text(code))));
  };
  auto temporary = path;
  // The process id keeps two starting processes from sharing a temporary file, and the same folder
  // keeps it on the file system where link can work.
  temporary += fmt::format(".{}.new", ::getpid());
  // O_EXCL refuses a name already taken, and the mode given at creation leaves no moment when
  // others could read the key.
  Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (file.fd < 0) return fail("made", errno);
  const std::string_view text = key->text();
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n = ::write(file.fd, text.data() + put, text.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because unlink may overwrite errno.
      const int code = errno;
      ::unlink(temporary.c_str());
      return fail("written", code);
    }
    put += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the final name exists, or a crash could leave a key file
  // that is empty or cut short.
  if (::fsync(file.fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return fail("written", code);
  }
  // Unlike rename, link never replaces an existing file, so a key already in use cannot be
  // overwritten.
  const int linked = ::link(temporary.c_str(), path.c_str());
  const int code = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && code != EEXIST) return fail("made", code);
  if (linked != 0) {
    // The key generated here is dropped, having sealed nothing, and the other start's key is used,
    // so both processes agree.
    auto theirs = read_key_file(path);
    if (!theirs) return Unexpected(std::move(theirs.error()));
    if (*theirs) return LoadedKey{std::move(**theirs), KeyOrigin::KeyFile};
    // Reached when the other file vanished again between the link and the read.
    return fail("made", ENOENT);
  }
  // The folder's entry, too, must outlive a crash before the key seals anything.
  if (Fd folder{::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; folder.fd >= 0) ::fsync(folder.fd);
  return LoadedKey{std::move(*key), KeyOrigin::NewKeyFile};
}

}  // namespace

Result<LoadedKey, CryptoError> load_sealing_key(bool store_has_sealed, const std::filesystem::path& folder) {
  // A setting that is present but malformed, even empty, is an error and does not fall through to
  // the other sources.
  if (const char* setting = std::getenv(sealing_key_variable)) {
    auto key = SealingKey::from_text(setting, sealing_key_variable);
    if (!key) return Unexpected(std::move(key.error()));
    return LoadedKey{std::move(*key), KeyOrigin::Setting};
  }

  // A key file, once made, stays the key: a Secret Service that runs later keeps its own key, if
  // any, for other installations.
  const std::filesystem::path key_file = folder / sealing_key_file_name;
  auto from_file = read_key_file(key_file);
  if (!from_file) return Unexpected(std::move(from_file.error()));
  if (*from_file) return LoadedKey{std::move(**from_file), KeyOrigin::KeyFile};

  auto found = secret_lookup(SecretKind::SealingKey, {});
  if (!found) {
    const SecretServiceError& error = found.error();
    // Only an unreachable service with nothing sealed leads to a key file. With sealed data a new
    // key could open none of it, so the caller gets an error instead.
    if (error.unreachable && !store_has_sealed) return make_key_file(key_file);
    if (error.unreachable) {
      return Unexpected(CryptoError::key(
          fmt::format("The sealing key could not be read because the Secret Service could not be reached ({}); start a "
                      "Secret Service or set {}",
                      error.message, sealing_key_variable)));
    }
    return Unexpected(
        CryptoError::key(fmt::format("The sealing key could not be read from the Secret Service: {}", error.message)));
  }
  if (*found) {
    auto key = SealingKey::from_text((*found)->view(), "the Secret Service");
    if (!key) return Unexpected(std::move(key.error()));
    return LoadedKey{std::move(*key), KeyOrigin::SecretService};
  }

  // The service answered but has no key; a fresh one would hide the loss while the saved
  // connections stayed unreadable.
  if (store_has_sealed) {
    return Unexpected(CryptoError::key(
        fmt::format("The Secret Service holds no sealing key, but saved connections were sealed with one; set {} to that key",
                    sealing_key_variable)));
  }
  auto key = SealingKey::generate();
  if (!key) return Unexpected(std::move(key.error()));
  // Stored before it is returned, so nothing gets sealed under a key that was not kept.
  auto stored = secret_store(SecretKind::SealingKey, {}, "Tessalune connection sealing key", key->text());
  if (!stored) {
    return Unexpected(
        CryptoError::key(fmt::format("A new sealing key could not be kept in the Secret Service: {}", stored.error().message)));
  }
  return LoadedKey{std::move(*key), KeyOrigin::SecretService};
}

}  // namespace tessalune::client

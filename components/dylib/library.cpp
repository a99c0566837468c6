#include "dylib/library.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/async_mutex.hpp"
#include "core/blocking.hpp"
#include "core/hex.hpp"
#include "http/client.hpp"

namespace tessalune::dylib {

// Written at build time beside the digest table.
std::string_view built_driver_origin();

namespace {

constexpr std::size_t file_read_bytes = 128 * 1024;  // each read feeding the digest (and a copy)
constexpr std::string_view target_triple = "x86_64-unknown-linux-gnu";

DriverError io_error(const std::error_code& ec) { return DriverError::Io{ec.message()}; }
DriverError io_error_errno(int code) { return DriverError::Io{std::strerror(code)}; }

// One asynchronous lock per driver name, made on first request and kept for the process's
// life. The map's own mutex is held only while a name is looked up or added.
std::shared_ptr<core::AsyncMutex> download_lock(const std::string& name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<core::AsyncMutex>, std::less<>> registry;
  std::lock_guard hold(registry_mutex);
  auto& lock = registry[name];
  if (!lock) lock = std::make_shared<core::AsyncMutex>();
  return lock;
}

// What a file is on disk as far as stat tells: a file written to, truncated, replaced or moved
// since differs in one of these (a write changes the status-change time even where the
// modification time is set back).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
  const auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return {st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The files this process has found to match their digest, each with what it was on disk while
// its bytes were read. A later load of the same file against the same digest that finds it
// still so loads it without reading it all again; a file that differs in any way is read and
// checked again.
class CheckedFiles {
 public:
  bool holds(const std::filesystem::path& path, const std::string& digest, const FileIdentity& now) {
    std::lock_guard hold(mutex_);
    const auto it = files_.find({path.string(), digest});
    return it != files_.end() && it->second == now;
  }
  void remember(const std::filesystem::path& path, const std::string& digest, const FileIdentity& identity) {
    std::lock_guard hold(mutex_);
    files_[{path.string(), digest}] = identity;
  }
  void forget(const std::filesystem::path& path, const std::string& digest) {
    std::lock_guard hold(mutex_);
    files_.erase({path.string(), digest});
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, FileIdentity> files_;
};

CheckedFiles& checked_files() {
  static CheckedFiles files;
  return files;
}

// A file's bytes read from the origin folder ahead of its load and found to match their digest,
// kept until that load writes them into place. The bytes are the ones checked: writing them
// needs no second read of the origin and no second digest.
struct CheckedBytes {
  std::vector<unsigned char> bytes;
  mode_t mode = 0;  // the origin file's permission bits, which the copy takes
};

class CheckedCopies {
 public:
  bool holds(const std::filesystem::path& path, const std::string& digest) {
    std::lock_guard hold(mutex_);
    return copies_.contains({path.string(), digest});
  }
  void keep(const std::filesystem::path& path, const std::string& digest, std::shared_ptr<const CheckedBytes> bytes) {
    std::lock_guard hold(mutex_);
    copies_[{path.string(), digest}] = std::move(bytes);
  }
  std::shared_ptr<const CheckedBytes> take(const std::filesystem::path& path, const std::string& digest) {
    std::lock_guard hold(mutex_);
    auto node = copies_.extract({path.string(), digest});
    return node ? std::move(node.mapped()) : nullptr;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const CheckedBytes>> copies_;
};

CheckedCopies& checked_copies() {
  static auto* const copies = new CheckedCopies;  // outlives the pool's last job
  return *copies;
}

std::int64_t wall_clock_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A SHA-256 taken over bytes as they come, as lowercase hexadecimal once they have all come.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const unsigned char* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hex() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    return core::hex_encode(std::span<const std::uint8_t>(digest.data(), length));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// A descriptor closed with its scope.
struct OwnedFd {
  explicit OwnedFd(int opened) : fd(opened) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// read(2), again after an interruption.
ssize_t read_some(int fd, unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Writes all `size` bytes; 0, or the errno of the failure.
int write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The SHA-256 of the file at `path` as lowercase hexadecimal, and what the file was on disk if
// it stayed the same while it was read and was last changed well before the read began (none
// otherwise). The file system stamps a change with a clock that moves in steps of a few
// milliseconds, so a write just after a change can leave the same stamps behind: a file changed
// that recently is checked again next time rather than trusted on its stamps.
struct FileDigest {
  std::string hex;
  std::optional<FileIdentity> identity;
};

Result<FileDigest, DriverError> digest_of_file(const std::filesystem::path& path) {
  const std::int64_t started_ns = wall_clock_ns();
  const OwnedFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Unexpected(io_error_errno(errno));
  struct stat before {};
  const bool known_before = ::fstat(file.fd, &before) == 0;
  Sha256 sha;
  std::vector<unsigned char> buffer(file_read_bytes);
  for (;;) {
    const ssize_t n = read_some(file.fd, buffer.data(), buffer.size());
    if (n < 0) return Unexpected(io_error_errno(errno));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  struct stat after {};
  const bool known_after = ::fstat(file.fd, &after) == 0;
  FileDigest out{sha.hex(), std::nullopt};
  const auto settled_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(checked_file_settle).count();
  if (known_before && known_after && identity_of(before) == identity_of(after) &&
      identity_of(before).ctime_ns + settled_ns <= started_ns && identity_of(before).mtime_ns + settled_ns <= started_ns)
    out.identity = identity_of(before);
  return out;
}

Task<Result<FileDigest, DriverError>> digest_on_pool(std::filesystem::path path) {
  auto job = [path] { return digest_of_file(path); };
  auto done = co_await core::run_blocking(std::move(job));
  if (!done) co_return Unexpected(DriverError(DriverError::Io{done.error().display()}));
  co_return std::move(*done);
}

// "%2F"-style escapes of a file:// URL's path decoded; other text kept as it stands.
std::string decode_file_url_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A name for the download's temporary file, unique within the folder.
std::filesystem::path temporary_download(const std::filesystem::path& final_path) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.{}-{}.part", final_path.filename().string(), ::getpid(), counter++);
  return final_path.parent_path() / name;
}

// Fetches `url` (http or https) into `temp`. On failure nothing is left at `temp`.
Task<Result<void, DriverError>> fetch(std::string url, std::filesystem::path temp, std::chrono::milliseconds limit) {
  http::ClientOptions options;
  options.timeout = limit;
  options.accept_encoding.clear();  // the file's bytes, exactly as served
  auto client = http::Client::create(co_await boost::asio::this_coro::executor, std::move(options));
  if (!client) co_return Unexpected(DriverError(DriverError::Http{std::move(client.error())}));
  http::Request request;
  request.url = url;
  request.sink = http::FileSink{temp};
  auto response = co_await client->send(std::move(request));
  if (!response) co_return Unexpected(DriverError(DriverError::Http{std::move(response.error())}));
  if (!response->is_success()) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    co_return Unexpected(DriverError(DriverError::Status{response->status, url}));
  }
  co_return Result<void, DriverError>{};
}

Task<Result<DriverLibrary, DriverError>> load_on_pool(std::filesystem::path path, std::vector<std::filesystem::path> first) {
  auto job = [path, first] { return load_module(path, first); };
  auto loaded = co_await core::run_blocking(std::move(job));
  if (!loaded) co_return Unexpected(DriverError(DriverError::Loader{std::string(load_failed), loaded.error().display()}));
  co_return std::move(*loaded);
}

// One file a driver load needs in place: where it goes, where it is fetched from, its SHA-256.
struct WantedFile {
  std::filesystem::path path;
  std::string url;
  std::string digest;
};

// Whether `path` already holds the file whose SHA-256 is `digest`: a file this process checked,
// still as it was then, needs no second read. A file there that differs is deleted (never
// loaded) and, as where nothing is, the folder for the one to fetch is made. An existing file
// that cannot be read is an Io error, and nothing is to be fetched.
Result<bool, DriverError> checked_in_place(const std::filesystem::path& path, const std::string& digest) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return Unexpected(io_error(ec));
  if (std::filesystem::exists(status)) {
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && checked_files().holds(path, digest, identity_of(now))) return true;
    auto found = digest_of_file(path);
    if (!found) return Unexpected(std::move(found.error()));
    if (found->hex == digest) {
      if (found->identity) checked_files().remember(path, digest, *found->identity);
      return true;
    }
    checked_files().forget(path, digest);
    std::filesystem::remove(path, ec);
  }
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Unexpected(io_error(ec));
  return false;
}

// Copies the file at `from` into a temporary file beside `path`, taking its SHA-256 from the
// bytes as they are copied, so they are read once. A copy whose digest is `digest` then takes
// `path`'s name in one step (a module still mapped from the old file keeps its own copy); any
// other copy is deleted, never loaded. On failure nothing is left beside `path`.
Result<void, DriverError> copy_checked(const std::filesystem::path& from, const std::filesystem::path& path,
                                       const std::string& digest) {
  const OwnedFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Unexpected(io_error_errno(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return Unexpected(io_error_errno(errno));
  if (!S_ISREG(st.st_mode)) return Unexpected(io_error_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const auto temp = temporary_download(path);
  OwnedFd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777)};
  if (out.fd < 0) return Unexpected(io_error_errno(errno));
  const auto fail = [&temp](DriverError error) -> Result<void, DriverError> {
    ::unlink(temp.c_str());
    return Unexpected(std::move(error));
  };
  Sha256 sha;
  std::vector<unsigned char> buffer(file_read_bytes);
  for (;;) {
    const ssize_t n = read_some(in.fd, buffer.data(), buffer.size());
    if (n < 0) return fail(io_error_errno(errno));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
    if (const int code = write_all(out.fd, buffer.data(), static_cast<std::size_t>(n))) return fail(io_error_errno(code));
  }
  if (::close(std::exchange(out.fd, -1)) != 0) return fail(io_error_errno(errno));
  if (sha.hex() != digest) return fail(DriverError::Checksum{});
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(io_error_errno(errno));
  return {};
}

// The bytes of `from` and their permission bits if their SHA-256 is `digest`; none when they
// differ or the file cannot be read whole.
std::shared_ptr<const CheckedBytes> read_checked(const std::filesystem::path& from, const std::string& digest) {
  const OwnedFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  auto out = std::make_shared<CheckedBytes>();
  out->mode = st.st_mode & 0777;
  out->bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out->bytes.size()) {
    const ssize_t n = read_some(in.fd, out->bytes.data() + got, out->bytes.size() - got);
    if (n <= 0) return nullptr;
    got += static_cast<std::size_t>(n);
  }
  unsigned char more = 0;
  if (read_some(in.fd, &more, 1) != 0) return nullptr;  // grew while read: not the bytes stat saw
  Sha256 sha;
  sha.update(out->bytes.data(), out->bytes.size());
  if (sha.hex() != digest) return nullptr;
  return out;
}

// Writes checked bytes into a temporary file beside `path`, which then takes `path`'s name in
// one step, as a copy does. On failure nothing is left beside `path`.
Result<void, DriverError> place_checked(const CheckedBytes& checked, const std::filesystem::path& path) {
  const auto temp = temporary_download(path);
  OwnedFd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, checked.mode)};
  if (out.fd < 0) return Unexpected(io_error_errno(errno));
  const auto fail = [&temp](int code) -> Result<void, DriverError> {
    ::unlink(temp.c_str());
    return Unexpected(io_error_errno(code));
  };
  if (const int code = write_all(out.fd, checked.bytes.data(), checked.bytes.size())) return fail(code);
  if (::close(std::exchange(out.fd, -1)) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

// A fetched file at `temp` checked against `digest` and given `path`'s name in one step; one
// that fails its check, or cannot be read or renamed, is deleted.
Result<void, DriverError> place_fetched(const std::filesystem::path& temp, const std::filesystem::path& path,
                                        const std::string& digest) {
  std::error_code ec;
  auto found = digest_of_file(temp);
  if (!found || found->hex != digest) {
    std::filesystem::remove(temp, ec);
    if (!found) return Unexpected(std::move(found.error()));
    return Unexpected(DriverError(DriverError::Checksum{}));
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return Unexpected(io_error(ec));
  }
  return {};
}

// Leaves at `file.path` the file whose SHA-256 is `file.digest`, copied from a file:// origin
// where it must be. Blocking: the caller runs it on the pool.
Result<void, DriverError> ready_from_folder(const WantedFile& file) {
  auto in_place = checked_in_place(file.path, file.digest);
  if (!in_place) return Unexpected(std::move(in_place.error()));
  if (*in_place) return {};
  if (auto checked = checked_copies().take(file.path, file.digest)) return place_checked(*checked, file.path);
  return copy_checked(decode_file_url_path(std::string_view(file.url).substr(7)), file.path, file.digest);
}

// What ready_from_folder will need, read and checked now, nothing written: a file in place that
// matches is remembered as checked; for one missing or differing, the origin's checked bytes are
// kept for the copy.
void check_ahead(const WantedFile& file) {
  std::error_code ec;
  if (std::filesystem::exists(file.path, ec)) {
    struct stat now {};
    if (::stat(file.path.c_str(), &now) == 0 && checked_files().holds(file.path, file.digest, identity_of(now))) return;
    if (auto found = digest_of_file(file.path); found && found->hex == file.digest) {
      if (found->identity) checked_files().remember(file.path, file.digest, *found->identity);
      return;
    }
  }
  if (checked_copies().holds(file.path, file.digest)) return;
  if (auto checked = read_checked(decode_file_url_path(std::string_view(file.url).substr(7)), file.digest))
    checked_copies().keep(file.path, file.digest, std::move(checked));
}

// The same from an http or https origin: the file is fetched into a temporary file beside its
// place, checked, and only then renamed into place.
Task<Result<void, DriverError>> ready_from_server(WantedFile file, std::chrono::milliseconds limit) {
  // Jobs are built before the co_await: g++ 12 mishandles lambdas made inside one.
  auto look = [file] { return checked_in_place(file.path, file.digest); };
  auto in_place = co_await core::run_blocking(std::move(look));
  if (!in_place) co_return Unexpected(DriverError(DriverError::Io{in_place.error().display()}));
  if (!*in_place) co_return Unexpected(std::move(in_place->error()));
  if (**in_place) co_return Result<void, DriverError>{};
  const auto temp = temporary_download(file.path);
  auto fetched = co_await fetch(file.url, temp, limit);
  if (!fetched) co_return Unexpected(std::move(fetched.error()));
  auto place = [temp, file] { return place_fetched(temp, file.path, file.digest); };
  auto placed = co_await core::run_blocking(std::move(place));
  if (!placed) co_return Unexpected(DriverError(DriverError::Io{placed.error().display()}));
  co_return std::move(*placed);
}

}  // namespace

struct DriverLibrary::Module {
  std::vector<void*> first;  // companions, loaded before the driver
  void* handle = nullptr;
  ~Module() {
    // Results of dlclose are of no use here. The driver goes before what it binds to.
    if (handle) ::dlclose(handle);
    for (auto it = first.rbegin(); it != first.rend(); ++it) ::dlclose(*it);
  }
};

void* DriverLibrary::native_handle() const noexcept { return module_ ? module_->handle : nullptr; }

namespace {

Result<void*, DriverError> open_object(const std::filesystem::path& path, int extra_flags) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extra_flags);
  if (!handle) {
    const char* why = ::dlerror();
    if (!why) return Unexpected(DriverError(DriverError::Loader{std::string(load_failed_silently), {}}));
    return Unexpected(DriverError(DriverError::Loader{std::string(load_failed), why}));
  }
  return handle;
}

}  // namespace

Result<DriverLibrary, DriverError> load_module(const std::filesystem::path& path,
                                               const std::vector<std::filesystem::path>& first) {
  // Owned from the first load on, so a failure part way unloads what was loaded.
  auto module = std::make_shared<DriverLibrary::Module>();
  module->first.reserve(first.size());
  for (const auto& companion : first) {
    // An engine library stays mapped once loaded: it leaves thread-exit destructors in the
    // threads that called it (the blocking pool's), which would jump into unmapped code.
    auto handle = open_object(companion, RTLD_NODELETE);
    if (!handle) return Unexpected(std::move(handle.error()));
    module->first.push_back(*handle);
  }
  auto handle = open_object(path, 0);
  if (!handle) return Unexpected(std::move(handle.error()));
  module->handle = *handle;
  return DriverLibrary(std::move(module));
}

Result<void*, DriverError> lookup_export(const DriverLibrary& library, std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return Unexpected(DriverError(DriverError::Loader{std::string(name_not_c_string), {}}));
  const std::string c_name(name);
  ::dlerror();
  void* address = library.loaded() ? ::dlsym(library.native_handle(), c_name.c_str()) : nullptr;
  if (!address) {
    const char* why = library.loaded() ? ::dlerror() : nullptr;
    if (!why) return Unexpected(DriverError(DriverError::Loader{std::string(lookup_failed_silently), {}}));
    return Unexpected(DriverError(DriverError::Loader{std::string(lookup_failed), why}));
  }
  return address;
}

std::string driver_origin() {
  const char* set = std::getenv("TESSALUNE_DRIVER_ORIGIN");
  std::string origin = set && *set ? std::string(set) : std::string(built_driver_origin());
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

std::optional<std::filesystem::path> user_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return std::nullopt;
    base = std::filesystem::path(home) / ".config";
  }
  return base / "app.tessalune.desktop";
}

std::filesystem::path driver_file(const std::filesystem::path& config_dir, std::string_view name) {
  return config_dir / "drivers" / fmt::format("{}.so", name);
}

std::string driver_url(std::string_view origin, std::string_view name, std::string_view version) {
  return fmt::format("{}/drivers/{}-{}-{}.so", origin, name, target_triple, version);
}

std::filesystem::path companion_file(const std::filesystem::path& config_dir, std::string_view file) {
  return config_dir / "drivers" / file;
}

std::string companion_url(std::string_view origin, std::string_view file, std::string_view version) {
  std::string_view stem = file;
  if (stem.ends_with(".so")) stem.remove_suffix(3);
  return driver_url(origin, stem, version);
}

Task<Result<bool, DriverError>> verify_driver_digest(std::filesystem::path path, std::string expected) {
  auto found = co_await digest_on_pool(std::move(path));
  if (!found) co_return Unexpected(std::move(found.error()));
  co_return found->hex == expected;
}

namespace {

// What one load of a driver needs: its files (the companions first, as what the driver binds to
// is in place and checked before the driver itself is looked at) and the driver's own path.
struct DriverFiles {
  std::vector<WantedFile> files;
  std::vector<std::filesystem::path> first;
  std::filesystem::path path;
  std::string origin;
};

Result<DriverFiles, DriverError> driver_files(const std::string& name, const std::string& version, const std::string& digest,
                                              const std::vector<DriverCompanion>& companions, const DriverSource& source) {
  auto config_dir = source.config_dir ? source.config_dir : user_config_dir();
  if (!config_dir) return Unexpected(DriverError(DriverError::AppDataNotFound{}));
  DriverFiles out;
  out.origin = source.origin.empty() ? driver_origin() : source.origin;
  for (const auto& companion : companions) {
    auto path = companion_file(*config_dir, companion.file);
    out.files.push_back({path, companion_url(out.origin, companion.file, version), companion.digest});
    out.first.push_back(std::move(path));
  }
  out.path = driver_file(*config_dir, name);
  out.files.push_back({out.path, driver_url(out.origin, name, version), digest});
  return out;
}

// The companions of a driver of the table, as a load takes them.
std::vector<DriverCompanion> companions_of(const KnownDriver& known) {
  std::vector<DriverCompanion> companions;
  for (const auto& c : known.companions) companions.push_back({std::string(c.file), std::string(c.digest)});
  return companions;
}

// From a folder on this machine every file is looked at, copied and checked where it must be,
// and the driver loaded, in one job: a window waits for its driver before its file's schema can
// be read, and each trip between the pool and the run time costs that wait. Blocking.
Result<DriverLibrary, DriverError> load_from_folder(const DriverFiles& files) {
  for (const auto& file : files.files)
    if (auto ready = ready_from_folder(file); !ready) return Unexpected(std::move(ready.error()));
  return load_module(files.path, files.first);
}

}  // namespace

struct LocalDriverLoad::Parts {
  core::AsyncMutexGuard turn;
  DriverFiles files;
};

LocalDriverLoad::LocalDriverLoad(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
LocalDriverLoad::LocalDriverLoad(LocalDriverLoad&&) noexcept = default;
LocalDriverLoad& LocalDriverLoad::operator=(LocalDriverLoad&&) noexcept = default;
LocalDriverLoad::~LocalDriverLoad() = default;

Result<DriverLibrary, DriverError> LocalDriverLoad::run() {
  auto parts = std::move(parts_);
  if (!parts) return Unexpected(DriverError(DriverError::Io{"the driver's load already ran"}));
  auto loaded = load_from_folder(parts->files);
  parts->turn.unlock();
  return loaded;
}

Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version, std::string digest,
                                                             std::vector<DriverCompanion> companions, DriverSource source) {
  auto lock = download_lock(name);
  auto guard = co_await lock->lock();

  auto wanted = driver_files(name, version, digest, companions, source);
  if (!wanted) co_return Unexpected(std::move(wanted.error()));
  if (wanted->origin.starts_with("file://")) {
    auto job = [files = std::move(*wanted)] { return load_from_folder(files); };
    auto done = co_await core::run_blocking(std::move(job));
    if (!done) co_return Unexpected(DriverError(DriverError::Io{done.error().display()}));
    co_return std::move(*done);
  }
  for (auto& file : wanted->files) {
    auto ready = co_await ready_from_server(std::move(file), source.download_limit);
    if (!ready) co_return Unexpected(std::move(ready.error()));
  }
  co_return co_await load_on_pool(wanted->path, std::move(wanted->first));
}

Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version, std::string digest,
                                                             DriverSource source) {
  return load_driver_library(std::move(name), std::move(version), std::move(digest), {}, std::move(source));
}

void check_known_driver_ahead(std::string_view name, const DriverSource& source) {
  auto known = known_driver(name);
  if (!known) return;
  auto wanted =
      driver_files(std::string(name), std::string(known->version), std::string(known->digest), companions_of(*known), source);
  if (!wanted || !wanted->origin.starts_with("file://")) return;
  for (const auto& file : wanted->files) check_ahead(file);
}

Task<Result<DriverLibrary, DriverError>> load_known_driver(std::string name, DriverSource source) {
  auto known = known_driver(name);
  if (!known) co_return Unexpected(DriverError(DriverError::Io{"no such driver"}));
  co_return co_await load_driver_library(std::move(name), std::string(known->version), std::string(known->digest),
                                         companions_of(*known), std::move(source));
}

Task<Result<std::optional<LocalDriverLoad>, DriverError>> local_known_driver_load(std::string name, DriverSource source) {
  auto known = known_driver(name);
  if (!known) co_return Unexpected(DriverError(DriverError::Io{"no such driver"}));
  auto lock = download_lock(name);
  auto turn = co_await lock->lock();
  auto wanted = driver_files(name, std::string(known->version), std::string(known->digest), companions_of(*known), source);
  if (!wanted) co_return Unexpected(std::move(wanted.error()));
  if (!wanted->origin.starts_with("file://")) co_return std::optional<LocalDriverLoad>();
  co_return std::optional<LocalDriverLoad>(
      LocalDriverLoad(std::make_unique<LocalDriverLoad::Parts>(LocalDriverLoad::Parts{std::move(turn), std::move(*wanted)})));
}

}  // namespace tessalune::dylib

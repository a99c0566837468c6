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

constexpr std::size_t digest_read_bytes = 8192;  // each read feeding the digest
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

std::int64_t wall_clock_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Unexpected(io_error_errno(errno));
  struct stat before {};
  const bool known_before = ::fstat(fd, &before) == 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::array<unsigned char, digest_read_bytes> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return Unexpected(io_error_errno(code));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  struct stat after {};
  const bool known_after = ::fstat(fd, &after) == 0;
  ::close(fd);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  FileDigest out{core::hex_encode(std::span<const std::uint8_t>(digest.data(), length)), std::nullopt};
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

// Fetches `url` into `temp`. On failure nothing is left at `temp`.
Task<Result<void, DriverError>> fetch(std::string url, std::filesystem::path temp, std::chrono::milliseconds limit) {
  if (url.starts_with("file://")) {
    std::filesystem::path from = decode_file_url_path(std::string_view(url).substr(7));
    // Jobs are built before the co_await: g++ 12 mishandles lambdas made inside one.
    auto copy = [from, temp]() -> Result<void, DriverError> {
      std::error_code ec;
      std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return Unexpected(io_error(ec));
      }
      return {};
    };
    auto copied = co_await core::run_blocking(std::move(copy));
    if (!copied) co_return Unexpected(DriverError(DriverError::Io{copied.error().display()}));
    co_return *copied;
  }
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

// Leaves at `path` the file whose SHA-256 is `digest`: a file already there that matches is
// kept; a missing one, or one that differs (deleted first, never loaded), is fetched from `url`
// into a temporary file beside it, checked, and only then renamed into place. A fetched file
// that fails its check is deleted. An existing file that cannot be read is an Io error, and
// nothing is fetched.
Task<Result<void, DriverError>> ensure_checked_file(std::filesystem::path path, std::string url, std::string digest,
                                                    std::chrono::milliseconds limit) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) co_return Unexpected(io_error(ec));
  if (std::filesystem::exists(status)) {
    // A file this process checked, still as it was then, needs no second read.
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && checked_files().holds(path, digest, identity_of(now)))
      co_return Result<void, DriverError>{};
    auto found = co_await digest_on_pool(path);
    if (!found) co_return Unexpected(std::move(found.error()));
    if (found->hex == digest) {
      if (found->identity) checked_files().remember(path, digest, *found->identity);
      co_return Result<void, DriverError>{};
    }
    checked_files().forget(path, digest);
    std::filesystem::remove(path, ec);
  }

  const auto folder = path.parent_path();
  auto make_folder = [folder]() -> Result<void, DriverError> {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Unexpected(io_error(error));
    return {};
  };
  auto made = co_await core::run_blocking(std::move(make_folder));
  if (!made) co_return Unexpected(DriverError(DriverError::Io{made.error().display()}));
  if (!*made) co_return Unexpected(std::move(made->error()));

  const auto temp = temporary_download(path);
  auto fetched = co_await fetch(std::move(url), temp, limit);
  if (!fetched) co_return Unexpected(std::move(fetched.error()));

  auto matches = co_await verify_driver_digest(temp, digest);
  if (!matches || !*matches) {
    std::filesystem::remove(temp, ec);
    if (!matches) co_return Unexpected(std::move(matches.error()));
    co_return Unexpected(DriverError(DriverError::Checksum{}));
  }
  // The checked file takes the name in one step; a module still mapped from the old file
  // keeps its own copy.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    co_return Unexpected(io_error(ec));
  }
  co_return Result<void, DriverError>{};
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

Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version, std::string digest,
                                                             std::vector<DriverCompanion> companions, DriverSource source) {
  auto lock = download_lock(name);
  auto guard = co_await lock->lock();

  auto config_dir = source.config_dir ? source.config_dir : user_config_dir();
  if (!config_dir) co_return Unexpected(DriverError(DriverError::AppDataNotFound{}));
  const std::string origin = source.origin.empty() ? driver_origin() : source.origin;

  // What the driver binds to is in place and checked before the driver itself is looked at.
  std::vector<std::filesystem::path> first;
  for (const auto& companion : companions) {
    auto path = companion_file(*config_dir, companion.file);
    auto ready = co_await ensure_checked_file(path, companion_url(origin, companion.file, version), companion.digest,
                                              source.download_limit);
    if (!ready) co_return Unexpected(std::move(ready.error()));
    first.push_back(std::move(path));
  }
  const auto path = driver_file(*config_dir, name);
  auto ready = co_await ensure_checked_file(path, driver_url(origin, name, version), digest, source.download_limit);
  if (!ready) co_return Unexpected(std::move(ready.error()));
  co_return co_await load_on_pool(path, std::move(first));
}

Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version, std::string digest,
                                                             DriverSource source) {
  return load_driver_library(std::move(name), std::move(version), std::move(digest), {}, std::move(source));
}

Task<Result<DriverLibrary, DriverError>> load_known_driver(std::string name, DriverSource source) {
  auto known = known_driver(name);
  if (!known) co_return Unexpected(DriverError(DriverError::Io{"no such driver"}));
  std::vector<DriverCompanion> companions;
  for (const auto& c : known->companions) companions.push_back({std::string(c.file), std::string(c.digest)});
  co_return co_await load_driver_library(std::move(name), std::string(known->version), std::string(known->digest),
                                         std::move(companions), std::move(source));
}

}  // namespace tessalune::dylib

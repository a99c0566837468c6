#pragma once
// Driver libraries: where they live, how they are fetched and checked, and the handle to a
// loaded one.
//
// A driver is the shared object `drivers/{name}.so` in the configuration folder. When it is
// missing, or its SHA-256 is not the expected one, it is fetched from
// `{origin}/drivers/{name}-x86_64-unknown-linux-gnu-{version}.so` (http, https or file
// origins) into a temporary file beside it, checked, and only then renamed into place, so a
// library that a connection still has mapped is never overwritten and a file that fails its
// check is never loaded. Requests for one driver name are served one at a time; different
// names proceed in parallel.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/task.hpp"
#include "dylib/error.hpp"

namespace tessalune::dylib {

// One loaded driver module, shared by reference: copies are references, and the module is
// unloaded (dlclose) when the last one goes. Every successful load makes a new one.
class DriverLibrary {
 public:
  DriverLibrary() = default;
  [[nodiscard]] bool loaded() const noexcept { return module_ != nullptr; }
  [[nodiscard]] void* native_handle() const noexcept;
  // References held to this module (diagnostics and tests).
  [[nodiscard]] long use_count() const noexcept { return module_.use_count(); }

  struct Module;

 private:
  friend Result<DriverLibrary, DriverError> load_module(const std::filesystem::path& path);
  explicit DriverLibrary(std::shared_ptr<Module> module) : module_(std::move(module)) {}
  std::shared_ptr<Module> module_;
};

// Drops one reference; the last one unloads the module.
inline void driver_library_release(DriverLibrary& library) { library = DriverLibrary(); }

// Resolves one export. A missing export is a Loader error; nothing is cached.
[[nodiscard]] Result<void*, DriverError> lookup_export(const DriverLibrary& library, std::string_view name);

// Typed form of `lookup_export` for the drivers' function pointer types.
template <class Fn>
[[nodiscard]] Result<Fn, DriverError> lookup_function(const DriverLibrary& library, std::string_view name) {
  auto address = lookup_export(library, name);
  if (!address) return Unexpected(std::move(address.error()));
  return reinterpret_cast<Fn>(*address);
}

// Loads the shared object at `path` (RTLD_NOW | RTLD_LOCAL), unchecked. For the loader and
// tests; drivers are loaded through `load_driver_library`.
[[nodiscard]] Result<DriverLibrary, DriverError> load_module(const std::filesystem::path& path);

// Where drivers come from and go to.
struct DriverSource {
  // The configuration folder; empty: the user's (from XDG_CONFIG_HOME or HOME).
  std::optional<std::filesystem::path> config_dir;
  // The download origin, without a trailing slash; empty: `driver_origin()`.
  std::string origin;
  // Limit on a whole download, so a stalled server cannot hold a driver's lock for ever.
  std::chrono::milliseconds download_limit = std::chrono::minutes(10);
};

// The download origin: TESSALUNE_DRIVER_ORIGIN when set, else the origin this program was
// built with (a local build's own driver folder as a file:// URL).
[[nodiscard]] std::string driver_origin();

// The configuration folder of the signed-in user, when one can be named.
[[nodiscard]] std::optional<std::filesystem::path> user_config_dir();

// The driver file for `name` inside `config_dir`.
[[nodiscard]] std::filesystem::path driver_file(const std::filesystem::path& config_dir, std::string_view name);

// The URL a driver is downloaded from.
[[nodiscard]] std::string driver_url(std::string_view origin, std::string_view name, std::string_view version);

// True when the SHA-256 of the file, as 64 lowercase hexadecimal digits, equals `expected`
// exactly (an upper-case digest never matches). Fails only with Io. Reads on the blocking pool.
[[nodiscard]] Task<Result<bool, DriverError>> verify_driver_digest(std::filesystem::path path,
                                                                   std::string expected);

// Finds or fetches the driver, checks it against `digest` and loads it.
[[nodiscard]] Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version,
                                                                           std::string digest,
                                                                           DriverSource source = {});

// The drivers this program was built with: their version and the SHA-256 of the built file.
struct KnownDriver {
  std::string_view name;
  std::string_view version;
  std::string_view digest;
};
[[nodiscard]] std::optional<KnownDriver> known_driver(std::string_view name);

}  // namespace tessalune::dylib

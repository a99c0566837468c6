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
//
// A driver may need files beside it (the DuckDB driver links to the engine's own
// `libduckdb.so`). Each is fetched from `{origin}/drivers/{stem}-x86_64-unknown-linux-gnu-{version}.so`
// with the version of the driver that needs it, kept as `drivers/{file}`, checked against its own
// digest like the driver, and loaded from that checked file before the driver, so
// the driver binds to exactly the checked bytes and never to a same-named library found elsewhere.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
  friend Result<DriverLibrary, DriverError> load_module(const std::filesystem::path& path,
                                                        const std::vector<std::filesystem::path>& first);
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

// Loads the shared objects in `first`, in order, then the one at `path` (each RTLD_NOW |
// RTLD_LOCAL), unchecked. The last release unloads `path`; the objects of `first` (engine
// libraries) stay mapped for the process's life. For the loader and tests; drivers are loaded
// through `load_driver_library`.
[[nodiscard]] Result<DriverLibrary, DriverError> load_module(const std::filesystem::path& path,
                                                             const std::vector<std::filesystem::path>& first = {});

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

// A file a driver needs beside it in the drivers folder.
struct DriverCompanion {
  std::string file;    // its name in the drivers folder, as the driver's NEEDED entry gives it
  std::string digest;  // SHA-256 as 64 lowercase hexadecimal digits
};

// Where a companion lives inside `config_dir`, and the URL it is downloaded from: "libduckdb.so"
// of driver version V comes from `{origin}/drivers/libduckdb-x86_64-unknown-linux-gnu-V.so`.
[[nodiscard]] std::filesystem::path companion_file(const std::filesystem::path& config_dir, std::string_view file);
[[nodiscard]] std::string companion_url(std::string_view origin, std::string_view file, std::string_view version);

// A driver or companion file found to match its digest is read and checked again on a later load
// in this process only when it is no longer as it was (its device, inode, size, modification or
// status-change time differ), or when it had been changed less than this long before its check.
inline constexpr std::chrono::milliseconds checked_file_settle{100};

// True when the SHA-256 of the file, as 64 lowercase hexadecimal digits, equals `expected`
// exactly (an upper-case digest never matches). Fails only with Io. Reads on the blocking pool.
[[nodiscard]] Task<Result<bool, DriverError>> verify_driver_digest(std::filesystem::path path, std::string expected);

// Finds or fetches each companion and then the driver, checks every file against its digest
// (the first failure is the result, and nothing is loaded), and loads the companions and the
// driver. A companion or driver file that fails its check is deleted, never loaded.
[[nodiscard]] Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version,
                                                                           std::string digest,
                                                                           std::vector<DriverCompanion> companions,
                                                                           DriverSource source);

// The same for a driver that needs nothing beside it.
[[nodiscard]] Task<Result<DriverLibrary, DriverError>> load_driver_library(std::string name, std::string version,
                                                                           std::string digest, DriverSource source = {});

// The drivers this program was built with: their version, the SHA-256 of the built file and
// the files each needs beside it with their SHA-256.
struct KnownCompanion {
  std::string_view file;
  std::string_view digest;
};
struct KnownDriver {
  std::string_view name;
  std::string_view version;
  std::string_view digest;
  std::span<const KnownCompanion> companions;
};
[[nodiscard]] std::optional<KnownDriver> known_driver(std::string_view name);

// Loads a driver of the table above with its companions. A name the table lacks is an Io error.
[[nodiscard]] Task<Result<DriverLibrary, DriverError>> load_known_driver(std::string name, DriverSource source);

// A load of a known driver from a folder on this machine (a file:// origin), with the driver's
// turn already taken, for a caller that runs it inside a job of its own on the blocking pool and
// goes on in that job with the driver it loaded: `run` does what load_known_driver's one job does
// (each file looked at, checked and copied where it must be, as strictly, then the driver
// loaded) and then gives the driver's turn to the next load. A load never run gives its turn up
// as it goes, having read, written and loaded nothing.
class LocalDriverLoad {
 public:
  struct Parts;
  explicit LocalDriverLoad(std::unique_ptr<Parts> parts);
  LocalDriverLoad(LocalDriverLoad&&) noexcept;
  LocalDriverLoad& operator=(LocalDriverLoad&&) noexcept;
  ~LocalDriverLoad();
  // Blocking; once only.
  [[nodiscard]] Result<DriverLibrary, DriverError> run();

 private:
  std::unique_ptr<Parts> parts_;
};

// The known driver `name`'s load to run on the pool, once the driver's turn is taken: none where
// its files come from a server (the caller then loads it with load_known_driver), an error for a
// name the table lacks or no configuration folder, as load_known_driver's.
[[nodiscard]] Task<Result<std::optional<LocalDriverLoad>, DriverError>> local_known_driver_load(std::string name,
                                                                                                DriverSource source);

// Reads and checks, ahead of a load of the known driver `name`, what that load would read: each
// of its files already in the drivers folder is checked against its digest and remembered as
// checked (as a load does), and for each one missing or not as published, the origin folder's
// file is read and checked and its bytes kept in this process, so the load writes them into
// place without reading and checking the origin again (once: the load takes them). Nothing is
// written, deleted or loaded, and whatever fails is left for the load to meet. Only a file://
// origin's files are read ahead, and each missing file's bytes are held until a load takes
// them: meant for a small driver (SQLite's is about 2 MB). Blocking: run it on the pool.
void check_known_driver_ahead(std::string_view name, const DriverSource& source = {});

}  // namespace tessalune::dylib
